#include "link/line_reader.h"

#include <utility>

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

}  // namespace

LineReader::LineReader(std::unique_ptr<SerialPort>& port, std::string_view portName, const LineSettings& settings,
                       LinkEnvironment& env)
    : port_(port),
      portName_(portName),
      settings_(settings),
      env_(env),
      // Not zero-filled: only the bytes a read reports are looked at.
      buffer_(std::make_unique_for_overwrite<char[]>(lineReadBufferSize)) {}

// Keeps reopening the port until it opens; the new port replaces the old.
void LineReader::reopen() {
  // The old handle goes first: while it is held the system may refuse to
  // open the same port again.
  if (port_) (void)port_->close();
  for (;;) {
    logDebug().msgf("Reopening port %s", {portName_});
    auto reopened = env_.OpenPort(portName_, settings_);
    if (reopened) {
      logDebug().msgf("Port %s reopened", {portName_});
      port_ = std::move(*reopened);
      return;
    }
    logError().err(reopened.error()).msgf("Failed to open port %s", {portName_});
    env_.Sleep(2);
  }
}

// Ends a frame that reached the bound after its last line end, trimmed as
// any line is, or at the bound itself when it holds no line end. What
// follows is kept for the next line.
void LineReader::cutAtBound(std::string& frame) {
  const size_t lastEnd = frame.find_last_of("\r\n");
  const size_t cut = lastEnd == std::string::npos ? maxLineSize : lastEnd + 1;
  pending_.assign(frame, cut);
  frame.resize(cut);
  if (lastEnd != std::string::npos) trimLineEnd(frame);
}

std::string LineReader::readLine() {
  bool portClosed = false;
  for (;;) {
    if (portClosed) {
      reopen();
      portClosed = false;
    }

    std::string frame = std::exchange(pending_, {});
    for (;;) {
      if (frame.size() >= maxLineSize) {
        cutAtBound(frame);
        break;
      }
      auto n = port_->read(std::span<char>(buffer_.get(), lineReadBufferSize));
      if (!n) {
        logError().err(n.error()).msg("Failed to read from port");
        if ((n.error().Code == SerialPortErrorCode::PortClosed)) {
          logDebug().msg("Port closed. Retrying...");
          portClosed = true;
        } else {
          env_.Sleep(1);
        }
        break;
      }
      if (*n == 0) break;
      frame.append(buffer_.get(), *n);
      if (isLineEnd(frame.back())) {
        trimLineEnd(frame);
        break;
      }
    }
    // Bytes gathered before a failed or empty read are a line too.
    if (!frame.empty()) return frame;
  }
}
