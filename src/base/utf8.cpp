/*
 * Converts between UTF-8 bytes and code points. The strictness sits in decode, which isValid
 * repeats over a whole text; append writes the shortest form and checks nothing, so its caller
 * must pass a scalar value.
 */
#include "base/utf8.h"

namespace utf8 {

Decoded decode(std::string_view text) {
  Decoded d;
  if (text.empty()) return d;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, Status::Valid};

  size_t need;
  char32_t cp;
  // The allowed range of the second byte carries the shortest-form, surrogate
  // and upper-bound rules, as in the well-formed byte sequences of Unicode.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out, as they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    // E0 80 AF would spell U+002F in three bytes; a second byte from 0xA0 on means at least
    // U+0800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return d;
  }
  for (size_t i = 1; i < need; ++i) {
    // Truncated is reached only when each byte so far was in range: ED alone is Truncated, but ED
    // A0 is Invalid at once.
    if (i >= text.size()) {
      d.Result = Status::Truncated;
      return d;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return d;
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, Status::Valid};
}

bool isValid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Most texts are ASCII: a byte below 0x80 needs no decoding.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(text.substr(i));
    if (d.Result != Status::Valid) return false;
    i += d.Length;
  }
  return true;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace utf8
