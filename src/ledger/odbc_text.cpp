/*
 * Converts text one code point at a time, replacing what is malformed, so neither direction can
 * fail.
 */
#include "ledger/odbc_text.h"

#include "base/utf16.h"
#include "base/utf8.h"

namespace {
constexpr char32_t replacement = 0xFFFD;
}

std::u16string toUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    utf16::append(out, d.Result == utf8::Status::Valid ? d.CodePoint : replacement);
    // The loop ends only because decode() gives a length above zero for malformed bytes too.
    text.remove_prefix(d.Length);
  }
  return out;
}

std::string fromUTF16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (utf16::isHighSurrogate(c) && i + 1 < text.size() && utf16::isLowSurrogate(text[i + 1])) {
      // Steps over the low half as well: D83D DD11 becomes the single U+1F511.
      c = utf16::combine(c, text[++i]);
    } else if (utf16::isHighSurrogate(c) || utf16::isLowSurrogate(c)) {
      c = replacement;
    }
    utf8::append(out, c);
  }
  return out;
}
