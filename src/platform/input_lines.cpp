/*
 * Splits a byte stream into lines one byte at a time, keeping the unfinished line and two flags
 * between calls, so that a line or a CR LF may span reads.
 */
#include "platform/input_lines.h"

void LineSplitter::add(std::string_view bytes, const std::function<void(std::string_view)>& line,
                       const std::function<void()>& tooLong) {
  for (char c : bytes) {
    const bool lf = c == '\n';
    if (lf && afterCR_) {  // the LF of a CR LF: its line has gone
      afterCR_ = false;
      continue;
    }
    afterCR_ = c == '\r';
    if (lf || afterCR_) {
      if (!dropping_) line(pending_);
      pending_.clear();
      dropping_ = false;
    } else if (dropping_) {
      continue;
    } else if (pending_.size() == maxInputLine) {
      // Exactly 1024 bytes are still kept; the next byte, if it is no line end, drops the line.
      pending_.clear();
      dropping_ = true;
      tooLong();
    } else {
      pending_ += c;
    }
  }
}
