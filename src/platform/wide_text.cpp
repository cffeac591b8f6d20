/*
 * Converts text one code point at a time, so a malformed spot is replaced alone and the text
 * around it survives.
 */
#include "platform/wide_text.h"

#include "base/utf16.h"
#include "base/utf8.h"

std::string toUTF8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    // A high surrogate in last place has no partner to read; D83D DE00 becomes U+1F600, and ++i
    // skips its second half.
    if (utf16::isHighSurrogate(c) && i + 1 < text.size() && utf16::isLowSurrogate(static_cast<char16_t>(text[i + 1]))) {
      c = utf16::combine(c, static_cast<char16_t>(text[++i]));
    } else if (utf16::isHighSurrogate(c) || utf16::isLowSurrogate(c)) {
      c = 0xFFFD;
    }
    utf8::append(out, c);
  }
  return out;
}

std::wstring toWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = utf8::decode(text);
    utf16::append(out, d.Result == utf8::Status::Valid ? d.CodePoint : U'\uFFFD');
    text.remove_prefix(d.Length);
  }
  return out;
}
