#include "link/line_reader.h"

#include <algorithm>
#include <utility>

#include "output/log.h"

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Called with the unwritten part of a frame whose last byte is a line end;
// `written` bytes of the frame went before it. A frame of one or two bytes
// loses only its last byte, so CR LF alone becomes a lone CR. The byte
// before a line end is never written early (see settledSize), so when none
// is left here the frame's byte before its end is no line end.
void trimLineEnd(std::string& frame, size_t written) {
  const bool longFrame = written + frame.size() > 2;
  frame.pop_back();
  if (longFrame && !frame.empty() && isLineEnd(frame.back())) frame.pop_back();
}

// The part of the frame that is settled: everything before the byte that
// precedes its last line end (at `lastEnd`, if any), which a cut at the bound
// would trim, and never more than the bound, where a frame without line ends
// is cut.
size_t settledSize(const std::string& frame, size_t written, size_t lastEnd) {
  const size_t settled = lastEnd == std::string::npos ? frame.size() : (lastEnd == 0 ? 0 : lastEnd - 1);
  return std::min(settled, maxLineSize - written);
}

}  // namespace

LineReader::LineReader(PortConnection& connection, LinkEnvironment& env, const SecretMask& mask)
    : connection_(connection), env_(env), mask_(mask), masked_(mask) {}

// Ends a frame that reached the bound after its last line end (at
// `lastEnd`, in the unwritten part, as settledSize keeps it back), trimmed
// as any line is, or at the bound itself when it holds no line end. What
// follows is kept for the next line.
void LineReader::cutAtBound(std::string& frame, size_t written, size_t lastEnd) {
  const size_t cut = lastEnd == std::string::npos ? maxLineSize - written : lastEnd + 1;
  pending_.assign(frame, cut);
  frame.resize(cut);
  if (lastEnd != std::string::npos) trimLineEnd(frame, written);
}

std::optional<std::string> LineReader::readLine() {
  auto line = gather(nullptr);
  if (line && !mask_.empty()) *line = mask_.apply(*line);
  return line;
}

bool LineReader::relayLine(OutputStream& out) {
  auto rest = gather(&out);
  if (!rest) return false;
  if (mask_.empty()) {
    *rest += '\n';
    out.write(*rest);
    return true;
  }
  shown_.clear();
  masked_.finish(*rest, shown_);
  shown_ += '\n';
  out.write(shown_);
  return true;
}

void LineReader::writeSettled(OutputStream& out, std::string_view settled) {
  if (mask_.empty()) {
    out.write(settled);
    return;
  }
  shown_.clear();
  masked_.feed(settled, shown_);
  if (!shown_.empty()) out.write(shown_);
}

std::optional<std::string> LineReader::gather(OutputStream* flow) {
  bool portClosed = false;
  for (;;) {
    if (env_.StopRequested()) return std::nullopt;
    if (portClosed) {
      if (!connection_.reopen()) return std::nullopt;
      portClosed = false;
    }

    // Reads go straight into the frame, which starts with room for as much
    // as the last one took (and the line feed the relay adds): a flood of
    // lines then costs no copy as its frames grow. Bytes carried from a cut
    // frame hold no line end.
    std::string frame = std::exchange(pending_, {});
    size_t written = 0;                  // bytes of the frame already on `flow`
    size_t lastEnd = std::string::npos;  // the last line end in `frame`
    frame.reserve(std::max(lastFrameSize_, frame.size()) + lineReadBufferSize + 1);
    while (!env_.StopRequested()) {
      if (written + frame.size() >= maxLineSize) {
        cutAtBound(frame, written, lastEnd);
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
        trimLineEnd(frame, written);
        break;
      }
      // Only the fresh bytes are searched, so a long frame costs no rescans.
      const size_t fresh = std::string_view(frame).substr(gathered).find_last_of("\r\n");
      if (fresh != std::string::npos) lastEnd = gathered + fresh;
      if (const size_t settled = flow ? settledSize(frame, written, lastEnd) : 0; settled > 0) {
        writeSettled(*flow, std::string_view(frame).substr(0, settled));
        frame.erase(0, settled);
        written += settled;
        if (lastEnd != std::string::npos) lastEnd -= settled;
      }
    }
    // Bytes gathered before a failed or empty read are a line too.
    if (written + frame.size() > 0) {
      lastFrameSize_ = frame.size();
      return frame;
    }
  }
}
