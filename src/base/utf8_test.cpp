/*
 * Tests decoding, encoding, whole-text validation and the cleaning walk of the UTF-8 helpers. Most
 * tests run a table of byte strings with their expected results. For the walk, a small helper
 * turns the callbacks' arguments into visible marks, so that one string comparison shows what was
 * copied, what was handed on and in which order.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Case {
  std::string_view Bytes;
  utf8::Status Result;
  char32_t CodePoint;
  size_t Length;
};

// Where a letter such as "a" follows an escape, the literal is split: a hexadecimal escape takes
// in all the hexadecimal digits after it, so "\x82a" would be read as one escape.
const Case cases[] = {
    {"a", utf8::Status::Valid, 'a', 1},
    {"\xC3\xA9", utf8::Status::Valid, 0xE9, 2},
    {"\xE2\x82\xAC", utf8::Status::Valid, 0x20AC, 3},
    {"\xF0\x9F\x98\x80", utf8::Status::Valid, 0x1F600, 4},
    {"\xF4\x8F\xBF\xBF", utf8::Status::Valid, 0x10FFFF, 4},
    {"\xEF\xBF\xBD", utf8::Status::Valid, 0xFFFD, 3},
    {"\xC3", utf8::Status::Truncated, 0, 1},
    {"\xE2\x82", utf8::Status::Truncated, 0, 1},
    {"\xF0\x9F\x98", utf8::Status::Truncated, 0, 1},
    {"\xE2\x82"
     "a",
     utf8::Status::Invalid, 0, 1},
    {"\x80", utf8::Status::Invalid, 0, 1},
    {"\xC0\xAF", utf8::Status::Invalid, 0, 1},          // overlong
    {"\xC1\xBF", utf8::Status::Invalid, 0, 1},          // overlong
    {"\xE0\x80\xAF", utf8::Status::Invalid, 0, 1},      // overlong
    {"\xED\xA0\x80", utf8::Status::Invalid, 0, 1},      // surrogate half
    {"\xF4\x90\x80\x80", utf8::Status::Invalid, 0, 1},  // above U+10FFFF
    {"\xF5\x80\x80\x80", utf8::Status::Invalid, 0, 1},
    {"\xFF", utf8::Status::Invalid, 0, 1},
    {"\xED\xA0", utf8::Status::Invalid, 0, 1},  // can never become valid
};

TEST(UTF8, DecodeClassifiesSequences) {
  for (const auto& c : cases) {
    // The loop's checks share their lines, so the trace tells which bytes failed.
    SCOPED_TRACE(testing::PrintToString(std::string(c.Bytes)));
    auto d = utf8::decode(c.Bytes);
    EXPECT_EQ(d.Result, c.Result);
    // A length of 1 for sequences that are not Valid matters to callers that step on by Length: it
    // is never 0, so they always move forward.
    EXPECT_EQ(d.Length, c.Length);
    // The code point has a meaning only for a Valid result; the zeros in the other rows are
    // fillers.
    if (c.Result == utf8::Status::Valid) {
      EXPECT_EQ(d.CodePoint, c.CodePoint);
    }
  }
}

TEST(UTF8, AppendRoundTrips) {
  // The characters take 1, 2, 3, 4 and 4 bytes, so each branch of append is run, up to the last
  // code point.
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    utf8::append(s, cp);
    auto d = utf8::decode(s);
    EXPECT_EQ(d.Result, utf8::Status::Valid);
    EXPECT_EQ(d.CodePoint, cp);
    // Equal sizes show that decode used up all that append wrote, with no byte left over.
    EXPECT_EQ(d.Length, s.size());
  }
}

// The quote, the control characters and DEL are not plain, so they reach the character callback
// although they are ASCII.
constexpr utf8::PlainBytes printableButQuote([](unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"'; });
// Says yes to any byte, but PlainBytes asks only about those below 0x80, so the others must still
// be decoded.
constexpr utf8::PlainBytes everyByte([](unsigned char) { return true; });

std::string hexOf(std::string_view bytes) {
  std::string out;
  // Room for two digits and the terminating NUL.
  char digits[3];
  for (char b : bytes) {
    // Without the cast, a byte from 0x80 on would be negative where char is signed and print as
    // FFFFFF.., cut to "FF".
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(b));
    out += digits;
  }
  return out;
}

// Plain runs as they are, any other character as <code point:its bytes>, a
// stray byte as [byte].
std::string cleaned(std::string_view text, const utf8::PlainBytes& plain) {
  std::string out;
  // Both callbacks write to the string they are handed, which is the one declared above, so marks
  // and plain runs stand in the order of the text.
  utf8::appendCleaned(
      out, text, plain,
      [](std::string& out, std::string_view bytes, char32_t cp) {
        char value[16];
        // The value is not padded while its bytes have two digits each, so a tab shows as <9:09>.
        std::snprintf(value, sizeof value, "%X", static_cast<unsigned>(cp));
        out += '<';
        out += value;
        out += ':';
        out += hexOf(bytes);
        out += '>';
      },
      [](std::string& out, unsigned char b) {
        // hexOf takes a view of char, so the byte needs a char object to point at while the call
        // runs.
        const char byte = static_cast<char>(b);
        out += '[';
        out += hexOf({&byte, 1});
        out += ']';
      });
  return out;
}

TEST(UTF8, AppendCleanedCopiesValidTextAndHandsOnTheRest) {
  const struct {
    std::string_view Text;
    // A reference is enough here, as the tables it names are constants of the namespace and
    // outlive the cases.
    const utf8::PlainBytes& Plain;
    std::string_view Expected;
  } cases[] = {
      {"", printableButQuote, ""},
      {"plain text", printableButQuote, "plain text"},
      {"say \"hi\"", printableButQuote, "say <22:22>hi<22:22>"},
      {"a\tb\n", printableButQuote, "a<9:09>b<A:0A>"},
      {std::string_view("\0\x7F", 2), printableButQuote, "<0:00><7F:7F>"},
      {"caf\xC3\xA9", printableButQuote, "caf<E9:C3A9>"},
      {"\xE2\x82\xAC 5", printableButQuote, "<20AC:E282AC> 5"},
      {"\xF0\x9F\x98\x80!", printableButQuote, "<1F600:F09F9880>!"},
      {"\xEF\xBB\xBFx", printableButQuote, "<FEFF:EFBBBF>x"},
      {"\xFF", printableButQuote, "[FF]"},
      {"\x80\xC3\xA9", printableButQuote, "[80]<E9:C3A9>"},
      // A sequence cut off, at the end or by another byte, is stray byte by
      // byte; the byte after it is read afresh.
      {"\xE2\x82", printableButQuote, "[E2][82]"},
      {"\xE2\x82"
       "a",
       printableButQuote, "[E2][82]a"},
      {"\xE2\x82\xC3\xA9", printableButQuote, "[E2][82]<E9:C3A9>"},
      {"\xC0\xAF", printableButQuote, "[C0][AF]"},          // overlong
      {"\xED\xA0\x80", printableButQuote, "[ED][A0][80]"},  // surrogate half
      {"\xF4\x90\x80\x80", printableButQuote, "[F4][90][80][80]"},
      // Only ASCII is ever plain.
      {"a\"\x7F", everyByte, "a\"\x7F"},
      {"a\xFF\xC3\xA9\xE2\x82", everyByte, "a[FF]<E9:C3A9>[E2][82]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    EXPECT_EQ(cleaned(c.Text, c.Plain), c.Expected);
  }
}

// Runs are looked at several bytes at a time: a character that ends one is
// found wherever it stands in a long text, and nothing after it is lost.
TEST(UTF8, AppendCleanedFindsACharacterAnywhereInARun) {
  const struct {
    std::string_view Character, Shown;
  } cases[] = {
      {"\"", "<22:22>"}, {"\x7F", "<7F:7F>"}, {"\xC3\xA9", "<E9:C3A9>"}, {"\xFF", "[FF]"}, {"\xE2\x82", "[E2][82]"},
  };
  // 24 bytes are three steps of the eight-byte loop, so the positions tried cover each place
  // within a step and both sides of each border.
  const std::string run(24, 'x');
  for (const auto& c : cases) {
    // The end is included: at 24 the character stands behind the whole run.
    for (size_t at = 0; at <= run.size(); ++at) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.Character)) + " at " + std::to_string(at));
      // The closing quote and "y" show that the walk goes on after the character. Neither "x" nor
      // the quote can continue a sequence, so the cut E2 82 gives two stray bytes at each
      // position.
      const std::string text = run.substr(0, at) + std::string(c.Character) + run.substr(at) + "\"y";
      EXPECT_EQ(cleaned(text, printableButQuote),
                run.substr(0, at) + std::string(c.Shown) + run.substr(at) + "<22:22>y");
    }
  }
}

TEST(UTF8, IsValidLooksAtEverySequence) {
  using namespace std::literals;
  // The sv suffix takes the length from the literal, so the NUL and the DEL after it are part of
  // the text; a view made from a plain pointer would end at the NUL.
  const struct {
    std::string_view Text;
    bool Valid;
  } texts[] = {
      {"", true},
      {"plain ASCII, with NUL and DEL: \0\x7F"sv, true},
      {"Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", true},
      {"\xC3", false},          // cut off at the end
      {"ab\xC3", false},        // after ASCII
      {"\xC3\xA9\xE9", false},  // Latin-1 after a valid sequence
      {"\xED\xA0\x80", false},  // surrogate half
      {"\xEF\xBB\xBF", true},   // a byte-order mark is a character like any other
      {"abc\xFF\xFE", false},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(testing::PrintToString(std::string(t.Text)));
    // A sequence that is only cut off counts as not valid too: a final C3 or E9 is Truncated to
    // decode and still makes the text fail.
    EXPECT_EQ(utf8::isValid(t.Text), t.Valid);
  }
}

}  // namespace
