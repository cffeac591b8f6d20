#pragma once

#include <string_view>

// A byte stream the program writes to without buffering of its own. Failed
// writes are ignored: a closed stream must not stop the program.
class OutputStream {
public:
  virtual ~OutputStream() = default;
  virtual void write(std::string_view bytes) = 0;
  // Bytes that may be left out when the stream is behind (a relayed line, a
  // debug entry), so that they never hold the program up. A stream that
  // does not fall behind writes them as write() does.
  virtual void writeIfRoom(std::string_view bytes) { write(bytes); }
};

// The process's standard streams. On Windows a stream that is a console gets
// its UTF-8 bytes converted for the console's wide-character output; a
// redirected stream gets the bytes unchanged.
OutputStream& standardOutput();
OutputStream& standardError();

// Readies the standard streams before the program opens anything: a closed
// standard descriptor is opened on the null device, so that no file or port
// opened later takes its number (the port would otherwise get the program's
// output or its log), and writes to a closed pipe fail instead of ending the
// process.
void prepareStandardStreams();
