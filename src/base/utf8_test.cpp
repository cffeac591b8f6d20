#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string_view Bytes;
  utf8::Status Result;
  char32_t CodePoint;
  size_t Length;
};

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
    SCOPED_TRACE(testing::PrintToString(std::string(c.Bytes)));
    auto d = utf8::decode(c.Bytes);
    EXPECT_EQ(d.Result, c.Result);
    EXPECT_EQ(d.Length, c.Length);
    if (c.Result == utf8::Status::Valid) {
      EXPECT_EQ(d.CodePoint, c.CodePoint);
    }
  }
}

TEST(UTF8, AppendRoundTrips) {
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    utf8::append(s, cp);
    auto d = utf8::decode(s);
    EXPECT_EQ(d.Result, utf8::Status::Valid);
    EXPECT_EQ(d.CodePoint, cp);
    EXPECT_EQ(d.Length, s.size());
  }
}

}  // namespace
