#include <gtest/gtest.h>

#include <string>

#include "toml/toml.h"

namespace {

struct PositionCase {
  std::string_view Document;
  size_t Offset;
  toml::Position Expected;
};

const PositionCase positions[] = {
    {"", 0, {1, 1}},
    {"abc", 0, {1, 1}},
    {"abc", 2, {1, 3}},
    {"abc", 3, {1, 4}},  // the end of the document
    {"a\nbc", 1, {1, 2}},
    {"a\nbc", 2, {2, 1}},
    {"a\nbc", 3, {2, 2}},
    {"a\n\n\nb", 4, {4, 1}},
    // CR LF ends one line; the CR stands at the end of it
    {"ab\r\ncd", 2, {1, 3}},
    {"ab\r\ncd", 5, {2, 2}},
    // characters, not bytes: a tab is one, so is each multi-byte character
    {"\tx", 1, {1, 2}},
    {"\xC3\xA9=x", 2, {1, 2}},
    {"\xE2\x82\xAC\xF0\x9F\x98\x80 x", 7, {1, 3}},
    {"k\n\xC3\xA9\xC3\xA9 = ?", 8, {2, 5}},
    // a byte that begins no character is one, as an editor shows its mark
    {"\xFF\xFE"
     "a",
     2,
     {1, 3}},
    {"\xEF\xBB\xBF"
     "a",
     0,
     {1, 1}},
    {"\x80\x80x", 2, {1, 3}},
    // past the end: the end
    {"ab", 10, {1, 3}},
};

TEST(TomlPosition, GivesLineAndColumnAsAnEditorShowsThem) {
  for (const auto& c : positions) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)) + " at " + std::to_string(c.Offset));
    const toml::Position p = toml::positionOf(c.Document, c.Offset);
    EXPECT_EQ(p.Line, c.Expected.Line);
    EXPECT_EQ(p.Column, c.Expected.Column);
  }
}

// One finder asked in any order gives what a fresh one gives.
TEST(TomlPosition, FinderAnswersInAnyOrder) {
  const std::string_view document = "a = 1\n\xC3\xA9 = 2\r\n\n[t]\nx = 'y'";
  toml::PositionFinder finder(document);
  const size_t offsets[] = {0, 3, 6, 7, 9, 16, 17, 2, 20, 5, 24, 24, 8};
  for (const size_t offset : offsets) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(finder.at(offset), toml::positionOf(document, offset));
  }
  EXPECT_EQ(finder.at(17), (toml::Position{4, 3}));  // the "]" of "[t]"
}

}  // namespace
