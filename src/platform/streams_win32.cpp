#include "platform/streams.h"

#include "platform/handle_stream_win32.h"

OutputStream& standardOutput() {
  static HandleStream stream(GetStdHandle(STD_OUTPUT_HANDLE));
  return stream;
}

OutputStream& standardError() {
  static HandleStream stream(GetStdHandle(STD_ERROR_HANDLE));
  return stream;
}

// A handle the program opens never becomes a standard stream on Windows, and
// a write to a closed pipe only fails.
void prepareStandardStreams() {}
