#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "toml/toml.h"

// The full format of integers, floats, dates and times. The parser delimits
// such a value by the characters it may hold; these functions decide whether
// the text is a valid TOML value and give its content. Consumers that only
// need the verdict call validateValue (toml.h). Error texts begin "toml: ".
namespace toml {

Expected<int64_t> parseInteger(std::string_view text, Quoting quoting = Quoting::Text);

// Also inf and nan, with or without a sign.
Expected<double> parseFloat(std::string_view text, Quoting quoting = Quoting::Text);

// A date, a time, or both, with an offset from UTC or without.
struct DateTime {
  bool HasDate = false;
  bool HasTime = false;
  bool HasOffset = false;
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0;
  int Nanosecond = 0;
  int FractionDigits = 0;  // as written, at most 9 kept
  int OffsetMinutes = 0;   // east of UTC; "Z" is 0
};

// `kind` is one of the four date and time kinds the parser gives.
Expected<DateTime> parseDateTime(ValueKind kind, std::string_view text);

}  // namespace toml
