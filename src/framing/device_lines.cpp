/*
 * Splits a byte stream into lines without waiting for a read to end: text with no line end yet
 * gathers in pending_, and afterCut_ remembers between calls that the last piece given was cut.
 */
#include "framing/device_lines.h"

void DeviceLines::add(std::string_view bytes, const Take& take) {
  while (!bytes.empty()) {
    const size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      // Cut at the bound, keeping what goes past it.
      while (pending_.size() >= maxLineSize) {
        // The view points into pending_, so the taker must be done with it before the erase below.
        take(std::string_view(pending_).substr(0, maxLineSize), true);
        afterCut_ = true;
        pending_.erase(0, maxLineSize);
      }
      return;
    }
    if (pending_.empty()) {
      give(bytes.substr(0, end), take);
    } else {
      pending_.append(bytes.substr(0, end));
      give(pending_, take);
      pending_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

void DeviceLines::give(std::string_view line, const Take& take) {
  // Ended text of exactly maxLineSize comes whole, with no cut.
  while (line.size() > maxLineSize) {
    take(line.substr(0, maxLineSize), true);
    afterCut_ = true;
    line.remove_prefix(maxLineSize);
  }
  if (line.empty() && !afterCut_) return;
  afterCut_ = false;
  take(line, false);
}
