#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text conversion for a standard stream that is a console: the program
// writes UTF-8 bytes, the console takes UTF-16 through its wide-character
// output. Portable, so that it is tested on every platform; only the console
// call itself is Windows code.

// Decodes the bytes written to one stream. A write may end in the middle of
// a character (a caller writing a long text in parts); those bytes are kept
// and completed by the next write. A byte that begins no valid sequence
// becomes U+FFFD, and decoding goes on with the next byte.
class ConsoleDecoder {
public:
  // Appends the UTF-16 form of the carried bytes followed by `bytes`.
  void decode(std::string_view bytes, std::u16string& out);

  // The start of a character cut off by the last write: at most 3 bytes.
  std::string_view carried() const { return {carry_, carryLength_}; }

private:
  char carry_[3] = {};
  size_t carryLength_ = 0;
};

// The most UTF-16 units handed to the console in one call.
constexpr size_t maxConsolePiece = 16000;

// How many units of `text` go in the next console call: at most `limit`,
// one fewer where the limit would part a surrogate pair.
size_t consolePieceLength(std::u16string_view text, size_t limit = maxConsolePiece);

// Writes `bytes` to a console: decodes them after the carried bytes and hands
// the text to `writePiece` in pieces of at most maxConsolePiece units.
// `writePiece` returns how many units the console took; 0 means the write
// failed, and the rest of the text is dropped as for any failed write.
template <class WritePiece>
void writeConsoleText(ConsoleDecoder& decoder, std::string_view bytes, WritePiece writePiece) {
  std::u16string text;
  decoder.decode(bytes, text);
  std::u16string_view rest = text;
  while (!rest.empty()) {
    const size_t written = writePiece(rest.substr(0, consolePieceLength(rest)));
    if (written == 0) return;
    rest.remove_prefix(written < rest.size() ? written : rest.size());
  }
}
