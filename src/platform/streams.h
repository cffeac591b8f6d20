#pragma once

#include <string_view>

// A byte stream the program writes to without buffering of its own. Failed
// writes are ignored: a closed stream must not stop the program.
class OutputStream {
public:
  virtual ~OutputStream() = default;
  virtual void write(std::string_view bytes) = 0;
};

// The process's standard streams. On Windows a stream that is a console gets
// its UTF-8 bytes converted for the console's wide-character output; a
// redirected stream gets the bytes unchanged.
OutputStream& standardOutput();
OutputStream& standardError();

// Makes writes to a closed pipe fail instead of ending the process.
void ignoreBrokenPipes();
