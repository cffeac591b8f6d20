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

LineReader::LineReader(PortConnection& connection, LinkEnvironment& env)
    : connection_(connection),
      env_(env),
      // Not zero-filled: only the bytes a read reports are looked at.
      buffer_(std::make_unique_for_overwrite<char[]>(lineReadBufferSize)) {}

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

std::optional<std::string> LineReader::readLine() {
  bool portClosed = false;
  for (;;) {
    if (env_.StopRequested()) return std::nullopt;
    if (portClosed) {
      if (!connection_.reopen()) return std::nullopt;
      portClosed = false;
    }

    std::string frame = std::exchange(pending_, {});
    while (!env_.StopRequested()) {
      if (frame.size() >= maxLineSize) {
        cutAtBound(frame);
        break;
      }
      auto n = connection_.port().read(std::span<char>(buffer_.get(), lineReadBufferSize));
      if (!n) {
        logError().err(n.error()).msg("Failed to read from port");
        if (n.error().Code == SerialPortErrorCode::PortClosed) {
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
