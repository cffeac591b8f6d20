/*
 * Turns a byte offset into a line and column by counting line feeds onward from where the last
 * call stopped, then decoding characters from the line's start.
 */
#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "toml/toml.h"

namespace toml {

Position PositionFinder::at(size_t offset) {
  offset = std::min(offset, document_.size());
  if (offset < scanned_) {
    scanned_ = 0;
    line_ = 1;
    lineStart_ = 0;
  }
  // Whole lines go by their line feeds alone.
  while (scanned_ < offset) {
    const void* found = std::memchr(document_.data() + scanned_, '\n', offset - scanned_);
    if (!found) break;
    scanned_ = static_cast<size_t>(static_cast<const char*>(found) - document_.data()) + 1;
    ++line_;
    lineStart_ = scanned_;
  }
  // No line feed lies between the last one found and offset, so line_ and lineStart_ hold here
  // too.
  scanned_ = offset;

  size_t column = 1;
  for (size_t i = lineStart_; i < offset; ++column) {
    const utf8::Decoded d = utf8::decode(document_.substr(i, offset - i));
    i += d.Result == utf8::Status::Valid ? d.Length : 1;
  }
  return {line_, column};
}

}  // namespace toml
