/*
 * Runs the parsers of toml/values.h over tables of texts, each row giving the result expected or
 * the exact error message. The integer, float and date tables feed parseInteger, parseFloat and
 * parseDateTime directly. The last tests go through validateValue instead, which takes a
 * toml::Value, picks the check by its Kind and reports a fault at the value's Offset. Messages are
 * compared whole, so rewording one in the parser means changing its row here.
 */
#include "toml/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

// Value is compared only when Fault is empty, so the rows that must fail carry a 0 that nothing
// reads.
struct IntegerCase {
  std::string_view Text;
  int64_t Value;
  std::string_view Fault;  // empty when the text is valid
};

// The edges of int64_t are taken from both sides: 0x7FFFFFFFFFFFFFFF is INT64_MAX, while
// 0x8000000000000000 is out of range and does not wrap to a negative number. Messages for prefixed
// numbers quote the digits after the prefix, so a bare "0x" is reported as "". The expected 0755
// is a C++ octal literal, 493 in decimal.
const IntegerCase integers[] = {
    {"0", 0, ""},
    {"+0", 0, ""},
    {"-0", 0, ""},
    {"1_000", 1000, ""},
    {"-17", -17, ""},
    {"9223372036854775807", INT64_MAX, ""},
    {"-9223372036854775808", INT64_MIN, ""},
    {"0xDEAD_beef", 0xDEADBEEF, ""},
    {"0x7FFFFFFFFFFFFFFF", INT64_MAX, ""},
    {"0o755", 0755, ""},
    {"0b1101", 13, ""},
    {"01", 0, "toml: leading zero not allowed on decimal number"},
    {"+01", 0, "toml: leading zero not allowed on decimal number"},
    {"-0_1", 0, "toml: leading zero not allowed on decimal number"},
    {"_1", 0, "toml: number cannot start with underscore"},
    {"-_1", 0, "toml: number cannot start with underscore"},
    {"0x_1", 0, "toml: number cannot start with underscore"},
    {"1_", 0, "toml: number cannot end with underscore"},
    {"0b1_", 0, "toml: number cannot end with underscore"},
    {"1__2", 0, "toml: number must have at least one digit between underscores"},
    {"1-2", 0, "toml: couldn't parse decimal number: \"1-2\": invalid syntax"},
    {"+", 0, "toml: couldn't parse decimal number: \"+\": invalid syntax"},
    {"--1", 0, "toml: couldn't parse decimal number: \"--1\": invalid syntax"},
    {"9223372036854775808", 0, "toml: couldn't parse decimal number: \"9223372036854775808\": value out of range"},
    {"0x", 0, "toml: couldn't parse hexadecimal number: \"\": invalid syntax"},
    {"0x8000000000000000", 0, "toml: couldn't parse hexadecimal number: \"8000000000000000\": value out of range"},
    {"0o", 0, "toml: couldn't parse octal number: \"\": invalid syntax"},
    {"0b", 0, "toml: couldn't parse binary number: \"\": invalid syntax"},
};

TEST(TomlValues, ValidatesIntegers) {
  for (const auto& c : integers) {
    // Names the row in a failure's output, as all rows share the same assertions.
    SCOPED_TRACE(std::string(c.Text));
    auto r = toml::parseInteger(c.Text);
    if (c.Fault.empty()) {
      // ASSERT stops before the next line dereferences a failed result. It leaves the whole test,
      // so later rows do not run after such a failure. The streamed message is evaluated only when
      // the assertion fails, so error() is not called on a good result.
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.Value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.Fault);
    }
  }
}

// As with integers, Value counts only when Fault is empty.
struct FloatCase {
  std::string_view Text;
  double Value;
  std::string_view Fault;
};

// Too small and too large differ: 1e-400 is accepted as 0, but 1e400 is out of range. A dot at the
// very start has its own message, while "+.5" gets the one about a missing digit before the point.
// In "1e5.5" the single dot has digits on both sides, so the dot rules accept it and the
// conversion is what fails.
const FloatCase floats[] = {
    {"0.5", 0.5, ""},
    {"-1.5e3", -1500, ""},
    {"1e5", 1e5, ""},
    {"1E+05", 1e5, ""},
    {"0e0", 0, ""},
    {"1_000.000_1", 1000.0001, ""},
    {"6.626e-34", 6.626e-34, ""},
    {"1e-400", 0, ""},
    {"inf", INFINITY, ""},
    {"+inf", INFINITY, ""},
    {"-inf", -INFINITY, ""},
    {".5", 0, "toml: float cannot start with a dot"},
    {"5.", 0, "toml: float cannot end with a dot"},
    {"1.2.3", 0, "toml: float can have at most one decimal point"},
    {"+.5", 0, "toml: float decimal point must be preceded by a digit"},
    {"1.e5", 0, "toml: float decimal point must be followed by a digit"},
    {"01.5", 0, "toml: float integer part cannot have leading zeroes"},
    {"-00.5", 0, "toml: float integer part cannot have leading zeroes"},
    {"_1.5", 0, "toml: number cannot start with underscore"},
    {"1.5_", 0, "toml: number cannot end with underscore"},
    {"1__0.5", 0, "toml: number must have at least one digit between underscores"},
    {"1e", 0, "toml: unable to parse float: \"1e\": invalid syntax"},
    {"e5", 0, "toml: unable to parse float: \"e5\": invalid syntax"},
    {"1inf", 0, "toml: unable to parse float: \"1inf\": invalid syntax"},
    {"1e5.5", 0, "toml: unable to parse float: \"1e5.5\": invalid syntax"},
    {"1e400", 0, "toml: unable to parse float: \"1e400\": value out of range"},
};

TEST(TomlValues, ValidatesFloats) {
  for (const auto& c : floats) {
    SCOPED_TRACE(std::string(c.Text));
    auto r = toml::parseFloat(c.Text);
    if (c.Fault.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      // Allows a difference of 4 units in the last place, and holds for two infinities of the same
      // sign.
      EXPECT_DOUBLE_EQ(*r, c.Value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.Fault);
    }
  }
  // NaN compares unequal even to itself, so these texts cannot be rows of the table and are
  // checked with isnan.
  for (const std::string_view nan : {"nan", "+nan", "-nan"}) {
    auto r = toml::parseFloat(nan);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::isnan(*r));
  }
}

// Holds no expected fields: the rows check only acceptance or the message, and the next test
// checks the parsed content.
struct DateTimeCase {
  toml::ValueKind Kind;
  std::string_view Text;
  std::string_view Fault;
};

using K = toml::ValueKind;

// The leap year rule is tried at its exceptions: 2000 divides by 400 and has a February 29, 1900
// divides by 100 only and has none. Second 60 is accepted as a leap second and 61 is not. The
// separator may be T, t or a space, and twelve fraction digits are still valid.
const DateTimeCase dateTimes[] = {
    {K::LocalDate, "1979-05-27", ""},
    {K::LocalDate, "2000-02-29", ""},
    {K::LocalDate, "0000-01-01", ""},
    {K::LocalTime, "07:32:00", ""},
    {K::LocalTime, "23:59:60", ""},
    {K::LocalTime, "00:32:00.999999999999", ""},
    {K::LocalDateTime, "1979-05-27 07:32:00.5", ""},
    {K::OffsetDateTime, "1979-05-27T07:32:00Z", ""},
    {K::OffsetDateTime, "1979-05-27t07:32:00.123-07:00", ""},
    {K::LocalDate, "1979-02-29", "toml: impossible date"},
    {K::LocalDate, "1900-02-29", "toml: impossible date"},
    {K::LocalDate, "1979-13-01", "toml: impossible date"},
    {K::LocalDate, "1979-04-31", "toml: impossible date"},
    {K::LocalDate, "1979-00-10", "toml: impossible date"},
    {K::LocalDate, "1979-1-01", "toml: dates are expected to have the format YYYY-MM-DD"},
    {K::LocalDate, "10000-01-01", "toml: dates are expected to have the format YYYY-MM-DD"},
    {K::LocalDate, "197x-01-01", "toml: expected digit (0-9)"},
    {K::LocalTime, "07:32", "toml: times are expected to have the format HH:MM:SS[.NNNNNN]"},
    {K::LocalTime, "24:00:00", "toml: hour cannot be greater 23"},
    {K::LocalTime, "23:60:00", "toml: minutes cannot be greater 59"},
    {K::LocalTime, "23:59:61", "toml: seconds cannot be greater 60"},
    {K::LocalTime, "07:32:00.", "toml: need at least one digit after fraction point"},
    {K::LocalTime, "07:32:00+01", "toml: extra characters at the end of a local time"},
    {K::LocalDateTime, "1979-05-27T07:32", "toml: times are expected to have the format HH:MM:SS[.NNNNNN]"},
    {K::LocalDateTime, "1979-05-27_07:32:00", "toml: datetime separator is expected to be T or a space"},
    {K::LocalDateTime, "1979-05-27T07:32:00:00", "toml: extra characters at the end of a local date time"},
    {K::OffsetDateTime, "1979-05-27T07:32:00+24:00", "toml: invalid timezone offset hours"},
    {K::OffsetDateTime, "1979-05-27T07:32:00+01:60", "toml: invalid timezone offset minutes"},
    {K::OffsetDateTime, "1979-05-27T07:32:00+0100", "toml: invalid date-time timezone"},
    {K::OffsetDateTime, "1979-05-27T07:32:00Zx", "toml: extra bytes at the end of the timezone"},
};

TEST(TomlValues, ValidatesDatesAndTimes) {
  for (const auto& c : dateTimes) {
    SCOPED_TRACE(std::string(c.Text));
    // The kind comes from the caller and is not worked out from the text: "07:32:00+01" read as a
    // LocalTime fails for its extra characters.
    auto r = toml::parseDateTime(c.Kind, c.Text);
    if (c.Fault.empty()) {
      // EXPECT is enough here, since nothing is read from the result afterwards and the remaining
      // rows can still run.
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.Fault);
    }
  }
}

TEST(TomlValues, GivesTheContentOfDatesAndTimes) {
  // The fraction has ten digits, one more than nanoseconds can hold. The tenth is dropped, which
  // leaves 123456789 and a digit count of 9.
  auto t = toml::parseDateTime(K::OffsetDateTime, "1979-05-27T07:32:00.1234567891-07:30");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->HasDate && t->HasTime && t->HasOffset);
  EXPECT_EQ(t->Year, 1979);
  EXPECT_EQ(t->Month, 5);
  EXPECT_EQ(t->Day, 27);
  EXPECT_EQ(t->Hour, 7);
  EXPECT_EQ(t->Minute, 32);
  EXPECT_EQ(t->Second, 0);
  EXPECT_EQ(t->Nanosecond, 123456789);
  EXPECT_EQ(t->FractionDigits, 9);
  // The sign covers hours and minutes alike: -(7 * 60 + 30) = -450.
  EXPECT_EQ(t->OffsetMinutes, -450);

  auto local = toml::parseDateTime(K::LocalTime, "07:32:00.5");
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->HasDate || local->HasOffset);
  // The fraction is scaled to nanoseconds, so .5 becomes 500000000, while FractionDigits keeps the
  // one digit that was written.
  EXPECT_EQ(local->Nanosecond, 500000000);
  EXPECT_EQ(local->FractionDigits, 1);
}

// Sets only Kind and Text; a test that cares about Offset sets it afterwards.
toml::Value value(toml::ValueKind kind, std::string_view text) {
  toml::Value v;
  v.Kind = kind;
  v.Text = text;
  return v;
}

// The same text "01" passes as a String and fails as an Integer, so it is the kind that decides
// whether the text is checked.
TEST(TomlValues, ValidatesOnlyNumbersDatesAndTimes) {
  EXPECT_TRUE(toml::validateValue(value(toml::ValueKind::String, "01")));
  EXPECT_TRUE(toml::validateValue(value(toml::ValueKind::Boolean, "true")));
  EXPECT_FALSE(toml::validateValue(value(toml::ValueKind::Integer, "01")));
  EXPECT_FALSE(toml::validateValue(value(toml::ValueKind::Float, "1.")));
  EXPECT_FALSE(toml::validateValue(value(toml::ValueKind::LocalDate, "1979-02-30")));
}

// A malformed value is found where it begins, for a message to tell.
TEST(TomlValues, FindsAMalformedValueWhereItBegins) {
  // One malformed text for each of the six kinds that validateValue can refuse in these tests.
  const struct {
    toml::ValueKind Kind;
    std::string_view Text;
  } cases[] = {
      {toml::ValueKind::Integer, "01"},
      {toml::ValueKind::Float, "1."},
      {toml::ValueKind::OffsetDateTime, "1979-05-27T25:00:00Z"},
      {toml::ValueKind::LocalDateTime, "1979-05-27T07:32"},
      {toml::ValueKind::LocalDate, "1979-02-30"},
      {toml::ValueKind::LocalTime, "07:32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    toml::Value v = value(c.Kind, c.Text);
    // A nonzero start shows that the error's offset comes from the value. In
    // "1979-05-27T25:00:00Z" the bad hour is 11 characters in, yet the error must say 17 and not
    // 28.
    v.Offset = 17;
    const auto checked = toml::validateValue(v);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().Offset, 17u);
  }
}

}  // namespace
