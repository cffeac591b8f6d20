/*
 * Checks how UTF-8 bytes written in parts become UTF-16, and how that text is cut into console
 * calls. The decoder cases compare the text, and often the bytes still carried, for whole, cut and
 * malformed input. The piece cases apply consolePieceLength until a text is used up, and the write
 * cases run writeConsoleText against a fake console that records the calls it gets. A decoder
 * takes cut bytes from one write to the next, so the order of writes through a shared one matters.
 */
#include "platform/console_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Decodes the writes in order through one decoder.
std::u16string decodeWrites(std::initializer_list<std::string_view> writes, ConsoleDecoder& decoder) {
  std::u16string out;
  for (auto w : writes) decoder.decode(w, out);
  return out;
}

// For tests that look at the text alone: bytes still carried after the last write go away with the
// local decoder and do not show in the result.
std::u16string decodeWrites(std::initializer_list<std::string_view> writes) {
  ConsoleDecoder decoder;
  return decodeWrites(writes, decoder);
}

TEST(ConsoleDecoder, WholeWrites) {
  struct Case {
    std::string_view Bytes;
    std::u16string_view Text;
  };
  const Case cases[] = {
      {"", u""},
      {"plain\r\n", u"plain\r\n"},
      {"h\xC3\xA9llo \xE2\x82\xAC", u"h\u00e9llo \u20ac"},
      {std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
      // Four-byte characters become surrogate pairs.
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\xD800\xDC00\xDBFF\xDFFF"},
      // Each byte that begins no valid sequence is one U+FFFD.
      {"a\xFF"
       "b\x80",
       u"a\uFFFDb\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x82x", u"\uFFFD\uFFFDx"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    ConsoleDecoder decoder;
    EXPECT_EQ(decodeWrites({c.Bytes}, decoder), c.Text) << c.Bytes;
    // Holds for the malformed cases too: a sequence already known to be wrong is replaced at once,
    // and only one that the end of the bytes cuts off is carried.
    EXPECT_TRUE(decoder.carried().empty()) << c.Bytes;
  }
}

TEST(ConsoleDecoder, CharacterCutAcrossWrites) {
  ConsoleDecoder decoder;
  std::u16string out;
  decoder.decode("price \xE2\x82", out);
  EXPECT_EQ(out, u"price ");
  EXPECT_EQ(decoder.carried(), "\xE2\x82");
  decoder.decode("\xAC!", out);
  EXPECT_EQ(out, u"price \u20ac!");
  EXPECT_TRUE(decoder.carried().empty());

  // The carry grows from two bytes to three, which fills its buffer, before 80 completes the
  // character.
  EXPECT_EQ(decodeWrites({"\xF0\x9F", "\x98", "\x80x"}), u"\xD83D\xDE00x");
  EXPECT_EQ(decodeWrites({"\xF0", "\x9F", "\x98", "\x80"}), u"\xD83D\xDE00");
  // The empty write decodes the carried C3 alone, finds it still cut off and carries it again.
  EXPECT_EQ(decodeWrites({"\xC3", "", "\xA9"}), u"\u00e9");
}

TEST(ConsoleDecoder, CutSequenceFollowedByWrongBytes) {
  // The carried bytes count as if written together with the next write.
  EXPECT_EQ(decodeWrites({"\xE2\x82", "A"}), u"\uFFFD\uFFFDA");
  // The first E2 costs one U+FFFD and decoding resumes at the very next byte, so the second E2
  // still begins a whole euro sign.
  EXPECT_EQ(decodeWrites({"\xE2", "\xE2\x82\xAC"}), u"\uFFFD\u20ac");
  EXPECT_EQ(decodeWrites({"\xF0\x9F", "\x98", "\xFF"}), u"\uFFFD\uFFFD\uFFFD\uFFFD");
  ConsoleDecoder decoder;
  EXPECT_EQ(decodeWrites({"\xC3", "\x41", "\xC3\xA9"}, decoder), u"\uFFFDA\u00e9");
  EXPECT_TRUE(decoder.carried().empty());
}

TEST(ConsoleDecoder, AnySplitGivesTheSameText) {
  const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xE2\x82z\xF4\x8F\xBF\xBF.";
  const std::u16string whole = decodeWrites({bytes});
  // Two cuts make three writes; where i equals j the middle one is empty, and at the ends the
  // first or last is.
  for (size_t i = 0; i <= bytes.size(); ++i)
    for (size_t j = i; j <= bytes.size(); ++j) {
      const std::string_view b = bytes;
      EXPECT_EQ(decodeWrites({b.substr(0, i), b.substr(i, j - i), b.substr(j)}), whole)
          << "split at " << i << " and " << j;
    }
}

// Cuts the text as writeConsoleText does for a console that takes each piece whole. The views
// point into the caller's text, which must outlive them.
std::vector<std::u16string_view> pieces(std::u16string_view text, size_t limit) {
  std::vector<std::u16string_view> out;
  while (!text.empty()) {
    const size_t n = consolePieceLength(text, limit);
    EXPECT_GT(n, 0u);
    // EXPECT_GT does not stop the test, and a length of 0 would leave the text as it is and the
    // loop without an end.
    if (n == 0) break;
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

TEST(ConsolePieces, AtMostTheLimitAndNoPartedPair) {
  const std::u16string pair = u"\xD83D\xDE00";
  struct Case {
    std::u16string Text;
    std::vector<size_t> Lengths;
  };
  // After 15999 letters the unit at index 15999 is the high half of the pair, so the piece stops
  // there and the pair moves on whole. After 15998 the pair ends exactly at 16000 and stays.
  const Case cases[] = {
      {u"", {}},
      {std::u16string(16000, u'a'), {16000}},
      {std::u16string(16001, u'a'), {16000, 1}},
      {std::u16string(15998, u'a') + pair, {16000}},
      {std::u16string(15999, u'a') + pair, {15999, 2}},
      {std::u16string(15999, u'a') + pair + u"b", {15999, 3}},
      {std::u16string(40000, u'a'), {16000, 16000, 8000}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> lengths;
    for (auto p : pieces(c.Text, maxConsolePiece)) lengths.push_back(p.size());
    EXPECT_EQ(lengths, c.Lengths) << c.Text.size();
  }

  // Only pairs, at an odd limit: every piece ends after a whole pair.
  std::u16string pairs;
  for (int i = 0; i < 50; ++i) pairs += pair;
  std::vector<size_t> lengths;
  for (auto p : pieces(pairs, 7)) {
    lengths.push_back(p.size());
    EXPECT_EQ(p.back(), 0xDE00);
  }
  // 100 units: the seventh unit of a piece would be a high half, so each full piece is 6 long, and
  // 16 of them leave 4.
  EXPECT_EQ(lengths, (std::vector<size_t>{6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 4}));
}

// A console that takes at most `Take` units per call, and fails once it has
// taken `Capacity` units.
struct FakeConsole {
  // Records the size offered, not the size taken, so that Calls shows what the caller still had to
  // write. At Capacity it returns 0, which writeConsoleText takes as a failed call.
  size_t write(std::u16string_view piece) {
    Calls.push_back(piece.size());
    size_t n = piece.size() < Take ? piece.size() : Take;
    if (Shown.size() + n > Capacity) n = Capacity - Shown.size();
    Shown += piece.substr(0, n);
    return n;
  }
  size_t Take = SIZE_MAX;
  size_t Capacity = SIZE_MAX;
  std::u16string Shown;
  std::vector<size_t> Calls;
};

TEST(ConsoleWrite, LongTextGoesInPiecesAndCutCharactersWait) {
  FakeConsole console;
  ConsoleDecoder decoder;
  auto write = [&](std::string_view bytes) {
    writeConsoleText(decoder, bytes, [&](std::u16string_view p) { return console.write(p); });
  };
  std::string text(15999, 'a');
  text += "\xF0\x9F\x98\x80";  // a pair that the limit would part
  text += std::string(20000, 'b');
  write(text + "\xE2\x82");
  // The decoded text has 15999 + 2 + 20000 = 36001 units; the trailing E2 82 is carried and counts
  // in none of the calls.
  EXPECT_EQ(console.Calls, (std::vector<size_t>{15999, 16000, 4002}));
  write("\xAC");
  EXPECT_EQ(console.Calls.back(), 1u);
  EXPECT_EQ(console.Shown, std::u16string(15999, u'a') + u"\xD83D\xDE00" + std::u16string(20000, u'b') + u"\u20ac");
}

TEST(ConsoleWrite, ShortAndFailedConsoleWrites) {
  ConsoleDecoder decoder;
  FakeConsole slow;
  slow.Take = 3;
  writeConsoleText(decoder, "abcdefgh", [&](std::u16string_view p) { return slow.write(p); });
  EXPECT_EQ(slow.Shown, u"abcdefgh");
  // Three units go each time, so the rest is offered again as 8, 5 and then 2.
  EXPECT_EQ(slow.Calls, (std::vector<size_t>{8, 5, 2}));

  FakeConsole full;
  full.Capacity = 4;
  writeConsoleText(decoder, "abcdefgh", [&](std::u16string_view p) { return full.write(p); });
  // The dropped "efgh" is not offered again: the decoder keeps only cut characters, not text the
  // console refused.
  writeConsoleText(decoder, "ij", [&](std::u16string_view p) { return full.write(p); });
  EXPECT_EQ(full.Shown, u"abcd");
  EXPECT_EQ(full.Calls, (std::vector<size_t>{8, 4, 2})) << "a failed call ends that write only";
}

}  // namespace
