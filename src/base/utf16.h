#pragma once

// UTF-16, as the Windows API and its console take text: characters beyond
// U+FFFF are a pair of surrogates, a high one then a low one.
namespace utf16 {

constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character of a high and a low surrogate.
constexpr char32_t combine(char32_t high, char32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// Appends a scalar value to a string of 16-bit units (std::u16string, or
// std::wstring on Windows).
template <class String>
void append(String& out, char32_t c) {
  using Unit = typename String::value_type;
  if (c < 0x10000) {
    out += static_cast<Unit>(c);
    return;
  }
  c -= 0x10000;
  out += static_cast<Unit>(0xD800 + (c >> 10));
  out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
}

}  // namespace utf16
