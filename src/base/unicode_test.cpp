#include "base/unicode.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(Unicode, PrintableByCategory) {
  struct Case {
    char32_t CodePoint;
    bool Printable;
  };
  const Case cases[] = {
      {U' ', true},      {U'a', true},    {U'~', true},    {0x1F, false},
      {0x7F, false},     {0x80, false},   {0x9F, false},   {0xA0, false},  // Zs
      {0xAD, false},                                                       // Cf
      {0xE9, true},      {0x20AC, true},  {0x2028, false}, {0x3000, false},
      {0x4E00, true},    {0x9FFF, true},   // inside a First/Last range
      {0xE000, false},                     // private use
      {0x1F600, true},   {0x1FAF8, true},  // emoji added in 15.0
      {0x0378, false},                     // unassigned
      {0x0300, true},                      // combining mark
      {0x10FFFF, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unicode::isPrintable(c.CodePoint), c.Printable) << std::hex << uint32_t(c.CodePoint);
}

TEST(Unicode, SimpleLowercase) {
  EXPECT_EQ(unicode::toLowerSimple(U'S'), U's');
  EXPECT_EQ(unicode::toLowerSimple(U's'), U's');
  EXPECT_EQ(unicode::toLowerSimple(U'_'), U'_');
  EXPECT_EQ(unicode::toLowerSimple(0xC9), char32_t(0xE9));    // É
  EXPECT_EQ(unicode::toLowerSimple(0x130), char32_t(0x69));   // İ has a simple mapping to i
  EXPECT_EQ(unicode::toLowerSimple(0x212A), char32_t(0x6B));  // Kelvin sign
  EXPECT_EQ(unicode::toLowerSimple(0x10400), char32_t(0x10428));
  EXPECT_EQ(unicode::toLowerSimple(0xDF), char32_t(0xDF));  // ß has no simple lower case change
}

}  // namespace
