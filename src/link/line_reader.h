#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "link/serial_port.h"
#include "link/link_environment.h"

// Bytes asked for by one read.
inline constexpr size_t lineReadBufferSize = 10240;

// The most bytes gathered for one line. A frame that reaches it is cut
// after its last line end, and the bytes after that begin the next line, so
// that a flood of lines arrives whole; only a frame without any line end is
// cut at this size.
inline constexpr size_t maxLineSize = 1 << 20;

// Turns the bytes the device sends through the relay's port into lines.
class LineReader {
public:
  // `port` is the relay's slot: a reopened port takes the old one's place
  // there, for the relay and for the close at its end.
  LineReader(std::unique_ptr<SerialPort>& port, std::string_view portName, const LineSettings& settings,
             LinkEnvironment& env);

  // Reads until the gathered bytes end with CR or LF and returns them as one
  // line, never empty, with up to two line-end bytes trimmed. Read failures
  // are logged and handled here: a port that the system reports closed is
  // reopened under the port's name, any other failure is retried after a
  // pause. Blocks until there is a line.
  std::string readLine();

private:
  void reopen();
  void cutAtBound(std::string& frame);

  std::unique_ptr<SerialPort>& port_;
  std::string portName_;
  const LineSettings& settings_;
  LinkEnvironment& env_;
  std::unique_ptr<char[]> buffer_;
  std::string pending_;  // read past the line that a cut frame gave
};
