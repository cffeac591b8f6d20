#pragma once

#include <array>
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

// Whether the whole text is well-formed UTF-8: every sequence Valid.
bool isValid(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

// The ASCII bytes that a writer copies as they are, looked up in one step.
// No byte at or above 0x80 is among them, whatever `plain` says: those are
// copied only within a valid sequence.
class PlainBytes {
public:
  template <typename Predicate>
  constexpr explicit PlainBytes(Predicate plain) {
    for (unsigned c = 0; c < 0x80; ++c) table_[c] = plain(static_cast<unsigned char>(c));
  }
  constexpr bool has(unsigned char c) const { return table_[c]; }

private:
  std::array<bool, 256> table_{};
};

// Appends `text` for a writer whose output stays valid UTF-8 whatever bytes
// the text holds. Runs of plain bytes go to `out` in one piece; every other
// character, as its bytes and its value, goes to character(out, bytes, cp);
// each byte that begins no valid sequence, a cut one included, goes to
// stray(out, byte), and the walk goes on with the next byte. The callbacks
// are handed `out` rather than capturing it: the compiler then knows that
// both write the one string, which keeps the escapes fast.
template <typename Character, typename Stray>
void appendCleaned(std::string& out, std::string_view text, const PlainBytes& plain, Character&& character,
                   Stray&& stray) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    const char* const run = p;
    // Eight bytes at a time, with one branch for the eight: a branch for each
    // byte was most of the walk's time.
    while (end - p >= 8) {
      const auto at = [&](int i) { return plain.has(static_cast<unsigned char>(p[i])); };
      if (!(at(0) & at(1) & at(2) & at(3) & at(4) & at(5) & at(6) & at(7))) break;
      p += 8;
    }
    while (p != end && plain.has(static_cast<unsigned char>(*p))) ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) return;
    const char* const at = p;
    const auto b = static_cast<unsigned char>(*at);
    // Escaped ASCII is the common case, and needs no decoding.
    if (b < 0x80) {
      ++p;
      character(out, std::string_view(at, 1), static_cast<char32_t>(b));
    } else if (const Decoded d = decode({at, static_cast<size_t>(end - at)}); d.Result == Status::Valid) {
      p += d.Length;
      character(out, std::string_view(at, d.Length), d.CodePoint);
    } else {
      ++p;
      stray(out, b);
    }
  }
}

}  // namespace utf8
