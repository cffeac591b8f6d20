/*
 * Checks both conversions on well-formed text and on malformed input.
 */
#include "ledger/odbc_text.h"

#include <gtest/gtest.h>

TEST(OdbcText, RoundTripsEveryPlane) {
  // ASCII, Latin-1, a CJK character and one beyond U+FFFF (a surrogate pair).
  const std::string text = "Unit-7 \xC3\xA9t\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x94\x91";
  const std::u16string wide = toUTF16(text);
  EXPECT_EQ(wide, u"Unit-7 \u00E9t\u00E9 \u6771 \U0001F511");
  EXPECT_EQ(fromUTF16(wide), text);
}

TEST(OdbcText, BrokenInputBecomesReplacementCharacters) {
  // The literal is split because b is a hex digit and would be read as part of the \xFF escape.
  EXPECT_EQ(toUTF16(std::string("a\xFF") + "b"), u"a\uFFFDb");
  EXPECT_EQ(fromUTF16(std::u16string(u"a") + char16_t(0xD800) + u"b"), std::string("a\xEF\xBF\xBD") + "b");
  EXPECT_EQ(fromUTF16(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}
