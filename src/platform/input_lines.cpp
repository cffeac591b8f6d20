#include "platform/input_lines.h"

void LineSplitter::add(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  for (char c : bytes) {
    const bool lf = c == '\n';
    if (lf && afterCR_) {  // the LF of a CR LF: its line has gone
      afterCR_ = false;
      continue;
    }
    afterCR_ = c == '\r';
    if (lf || afterCR_) {
      line(pending_);
      pending_.clear();
    } else {
      pending_ += c;
    }
  }
}
