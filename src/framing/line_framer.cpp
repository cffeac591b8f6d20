#include "framing/line_framer.h"

#include <algorithm>

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void LineFramer::add(std::string_view bytes) {
  readInto(bytes.size(), [bytes](std::span<char> room) { return bytes.copy(room.data(), room.size()); });
}

void LineFramer::interrupt() { end(false); }

void LineFramer::added(size_t gathered) {
  if (frame_.size() == gathered) return end(false);
  if (isLineEnd(frame_.back())) return end(true);
  // Only the fresh bytes are searched, so a long frame costs no rescans.
  if (const size_t fresh = std::string_view(frame_).substr(gathered).find_last_of("\r\n"); fresh != std::string::npos)
    lastEnd_ = gathered + fresh;
  if (taken_ + frame_.size() >= maxLineSize) cutAtBound();
}

// A frame of one or two bytes loses only its last byte. The byte before the
// last line end is never settled, so when the frame's line end is all that
// is left of it, the byte before it was no line end.
void LineFramer::end(bool trim) {
  if (trim) {
    const bool longFrame = taken_ + frame_.size() > 2;
    frame_.pop_back();
    if (longFrame && !frame_.empty() && isLineEnd(frame_.back())) frame_.pop_back();
  }
  if (taken_ + frame_.size() > 0) {
    ready_ = true;
    return;
  }
  restart();
}

// Ends a frame that reached the bound after its last line end, trimmed as
// any line is, or at the bound itself when it holds no line end. What
// follows begins the next frame.
void LineFramer::cutAtBound() {
  const bool atLineEnd = lastEnd_ != std::string::npos;
  const size_t cut = atLineEnd ? lastEnd_ + 1 : maxLineSize - taken_;
  next_.assign(frame_, cut);
  frame_.resize(cut);
  cut_ = !atLineEnd;
  end(atLineEnd);
}

std::string LineFramer::takeLine() {
  std::string line = std::move(frame_);
  lastLineSize_ = line.size();
  restart();
  return line;
}

// The next frame starts with what a cut left over, and with room for as
// much as the last line took (and the line feed a relay adds): a flood of
// lines then costs no copy as frames grow.
void LineFramer::restart() {
  frame_ = std::exchange(next_, {});
  frame_.reserve(std::max(lastLineSize_, frame_.size()) + lineReadBufferSize + 1);
  taken_ = 0;
  lastEnd_ = std::string::npos;
  ready_ = false;
  cut_ = false;
  // What a cut left over may reach the bound by itself.
  if (frame_.size() >= maxLineSize) cutAtBound();
}

std::string_view LineFramer::settled() const {
  if (ready_) return {};
  // Everything before the byte that precedes the last line end, which a cut
  // at the bound would trim, and never past the bound.
  const size_t before = lastEnd_ == std::string::npos ? frame_.size() : (lastEnd_ == 0 ? 0 : lastEnd_ - 1);
  return std::string_view(frame_).substr(0, std::min(before, maxLineSize - taken_));
}

void LineFramer::dropSettled() {
  const size_t n = settled().size();
  frame_.erase(0, n);
  taken_ += n;
  if (lastEnd_ != std::string::npos) lastEnd_ -= n;
}
