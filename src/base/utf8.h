#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

enum class Status {
  Valid,      // a complete, shortest-form scalar value
  Invalid,    // the first byte begins no valid sequence
  Truncated,  // a valid start of a sequence that the text cuts off
};

struct Decoded {
  char32_t CodePoint = 0;  // set when Valid
  size_t Length = 1;       // bytes used when Valid; 1 otherwise
  Status Result = Status::Invalid;
};

// Decodes the sequence that starts at text[0], looking at no more than four
// bytes. Surrogate halves, overlong forms and values above U+10FFFF are
// Invalid; so is a prefix that can no longer become valid.
Decoded decode(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

}  // namespace utf8
