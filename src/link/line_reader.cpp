#include "link/line_reader.h"

#include "output/log.h"

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Called with a frame whose last byte is a line end. A frame of one or two
// bytes loses only its last byte, so CR LF alone becomes a lone CR.
void trimLineEnd(std::string& frame) {
  const bool longFrame = frame.size() > 2;
  frame.pop_back();
  if (longFrame && isLineEnd(frame.back())) frame.pop_back();
}

// Keeps reopening `portName` until it opens; the new port replaces `port`.
void reopen(std::unique_ptr<SerialPort>& port, std::string_view portName, const LineSettings& settings,
            LinkEnvironment& env) {
  // The old handle goes first: while it is held the system may refuse to
  // open the same port again.
  if (port) (void)port->close();
  for (;;) {
    logDebug().msgf("Reopening port %s", {portName});
    auto reopened = env.OpenPort(portName, settings);
    if (reopened) {
      logDebug().msgf("Port %s reopened", {portName});
      port = std::move(*reopened);
      return;
    }
    logError().err(reopened.error()).msgf("Failed to open port %s", {portName});
    env.Sleep(2);
  }
}

}  // namespace

std::string readLine(std::unique_ptr<SerialPort>& port, std::string_view portName, const LineSettings& settings,
                     LinkEnvironment& env) {
  bool portClosed = false;
  for (;;) {
    if (portClosed) {
      reopen(port, portName, settings, env);
      portClosed = false;
    }

    // Not zero-filled: only the bytes a read reports are looked at.
    auto buff = std::make_unique_for_overwrite<char[]>(lineReadBufferSize);
    std::string frame;
    for (;;) {
      auto n = port->read(std::span<char>(buff.get(), lineReadBufferSize));
      if (!n) {
        logError().err(n.error()).msg("Failed to read from port");
        if (isSerialPortError(n.error(), PortClosed)) {
          logDebug().msg("Port closed. Retrying...");
          portClosed = true;
        } else {
          env.Sleep(1);
        }
        break;
      }
      if (*n == 0) break;
      frame.append(buff.get(), *n);
      if (isLineEnd(frame.back())) {
        trimLineEnd(frame);
        break;
      }
      if (frame.size() >= maxLineSize) break;
    }
    // Bytes gathered before a failed or empty read are a line too.
    if (!frame.empty()) return frame;
  }
}
