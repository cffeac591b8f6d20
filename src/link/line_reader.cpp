#include "link/line_reader.h"

#include <algorithm>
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

LineReader::LineReader(PortConnection& connection, LinkEnvironment& env) : connection_(connection), env_(env) {}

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

    // Reads go straight into the frame, which starts with room for as much
    // as the last one took (and the line feed the relay adds): a flood of
    // lines then costs no copy as its frames grow.
    std::string frame = std::exchange(pending_, {});
    frame.reserve(std::max(lastFrameSize_, frame.size()) + lineReadBufferSize + 1);
    while (!env_.StopRequested()) {
      if (frame.size() >= maxLineSize) {
        cutAtBound(frame);
        break;
      }
      // Only the bytes the read reports are kept; the rest is never looked
      // at. (The size handed to the callback is not relied on: some
      // libraries pass the capacity they grew to.)
      Expected<size_t> n = 0;
      const size_t gathered = frame.size();
      frame.resize_and_overwrite(gathered + lineReadBufferSize, [&](char* data, size_t) {
        n = connection_.port().read(std::span<char>(data + gathered, lineReadBufferSize));
        return gathered + (n ? *n : 0);
      });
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
      if (isLineEnd(frame.back())) {
        trimLineEnd(frame);
        break;
      }
    }
    // Bytes gathered before a failed or empty read are a line too.
    if (!frame.empty()) {
      lastFrameSize_ = frame.size();
      return frame;
    }
  }
}
