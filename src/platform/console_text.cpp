#include "platform/console_text.h"

#include <cstring>

#include "base/utf16.h"
#include "base/utf8.h"

void ConsoleDecoder::decode(std::string_view bytes, std::u16string& out) {
  // The carried bytes are joined with the new ones, so that a character
  // decodes the same however the writes part it.
  std::string joined;
  if (carryLength_ > 0) {
    joined.assign(carry_, carryLength_);
    joined += bytes;
    bytes = joined;
    carryLength_ = 0;
  }
  out.reserve(out.size() + bytes.size());
  while (!bytes.empty()) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      bytes.remove_prefix(1);
      continue;
    }
    const auto d = utf8::decode(bytes);
    if (d.Result == utf8::Status::Truncated) {
      // Truncated means the text ends inside a sequence of at most 4 bytes.
      carryLength_ = bytes.size() < sizeof carry_ ? bytes.size() : sizeof carry_;
      std::memcpy(carry_, bytes.data(), carryLength_);
      return;
    }
    utf16::append(out, d.Result == utf8::Status::Valid ? d.CodePoint : U'\uFFFD');
    bytes.remove_prefix(d.Length);
  }
}

size_t consolePieceLength(std::u16string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  if (limit > 1 && utf16::isHighSurrogate(text[limit - 1])) return limit - 1;
  return limit;
}
