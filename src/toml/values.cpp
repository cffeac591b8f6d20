/*
 * Decides whether the text of a number, date or time is valid TOML and gives its content as an
 * int64_t, a double or a DateTime. Integers and floats first lose their underscores, under
 * separate rules, and what remains is checked again before it is converted. The date and time
 * helpers fill one shared DateTime; those that may have text after them shorten the caller's view,
 * so that the next helper or an end check goes on from there. Errors travel up as plain messages
 * until validateValue adds the value's offset.
 */
#include "toml/values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/hex.h"

namespace toml {

namespace {

std::unexpected<Error> invalid(std::string message) { return fail("toml: " + std::move(message)); }

// Checks where underscores stand in an integer and removes them.
Expected<std::string> removeIntegerUnderscores(std::string_view text) {
  size_t start = 0;
  // Steps over a sign so that +_1 is refused as starting with an underscore. A lone sign comes
  // back as it is, and parseDigits rejects its empty digits.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++start;
  if (text.size() == start) return std::string(text);
  if (text[start] == '_') return invalid("number cannot start with underscore");
  if (text.back() == '_') return invalid("number cannot end with underscore");
  std::string cleaned;
  cleaned.reserve(text.size());
  bool digitBefore = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      // In 1__2 the first underscore clears digitBefore and the second is refused here. The flag
      // may start out true because a leading underscore was already turned away.
      if (!digitBefore) return invalid("number must have at least one digit between underscores");
      digitBefore = false;
    } else {
      digitBefore = true;
      cleaned += c;
    }
  }
  return cleaned;
}

// Whether `digits` is one or more digits of `base`; `value` gets the number
// when it fits a signed 64-bit integer, with `negative` applied.
enum class DigitsResult { Ok, Syntax, Range };

DigitsResult parseDigits(std::string_view digits, int base, bool negative, int64_t& value) {
  if (digits.empty()) return DigitsResult::Syntax;
  // The magnitude is built unsigned, because a negative number may reach 2^63, one more than a
  // positive one.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  bool overflow = false;
  for (const char c : digits) {
    const int d = hexDigitValue(c);
    if (d < 0 || d >= base) return DigitsResult::Syntax;
    // Tests v * base + d <= limit without computing a product that could wrap. With limit
    // 9223372036854775807 and v at 922337203685477580 in base 10, a 7 still fits, while an 8
    // lowers the quotient to 922337203685477579 and sets overflow. Scanning goes on afterwards so
    // that a later bad character is reported as a syntax error rather than a range error.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) overflow = true;
    if (!overflow) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (overflow) return DigitsResult::Range;
  // Negating in unsigned arithmetic lets v = 2^63 become the smallest int64_t, which negating a
  // signed value could not reach without overflow.
  value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return DigitsResult::Ok;
}

// A value's text as a message quotes it.
std::string quoted(std::string_view text, Quoting quoting) {
  std::string out(1, '"');
  out.append(quoting == Quoting::Masked ? "***" : text);
  out += '"';
  return out;
}

std::unexpected<Error> digitsFault(DigitsResult r, std::string_view baseName, std::string_view cleaned,
                                   Quoting quoting) {
  return invalid("couldn't parse " + std::string(baseName) + " number: " + quoted(cleaned, quoting) +
                 (r == DigitsResult::Range ? ": value out of range" : ": invalid syntax"));
}

Expected<std::string> removeFloatUnderscores(std::string_view text) {
  if (text[0] == '_') return invalid("number cannot start with underscore");
  if (text.back() == '_') return invalid("number cannot end with underscore");
  std::string cleaned;
  cleaned.reserve(text.size());
  bool digitBefore = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char after = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (c) {
      case '_':
        if (!digitBefore) return invalid("number must have at least one digit between underscores");
        if (after == 'e' || after == 'E') return invalid("cannot have underscore before exponent");
        digitBefore = false;
        break;
      case '+':
      case '-':
        cleaned += c;
        // In +_1.0 or 1e-_5 the underscore follows a sign, so clearing the flag gets it refused.
        digitBefore = false;
        break;
      case 'e':
      case 'E':
        // An exponent letter leaves digitBefore as it was, so an underscore after it has to be
        // caught by looking ahead.
        if (after == '_') return invalid("cannot have underscore after exponent");
        cleaned += c;
        break;
      case '.':
        if (after == '_') return invalid("cannot have underscore after decimal point");
        // The underscore in 1_.5 passed its own check, which looks ahead only for an exponent, so
        // the point has to look back.
        if (i > 0 && text[i - 1] == '_') return invalid("cannot have underscore before decimal point");
        cleaned += c;
        break;
      default: digitBefore = true; cleaned += c;
    }
  }
  return cleaned;
}

// [+-] digits [. digits] [(e|E) [+-] digits], or inf or nan after a sign.
bool isFloatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (s.substr(i) == "inf" || s.substr(i) == "nan") return true;
  // Moves i past a run of digits and tells whether there was at least one, which is what refuses
  // 1. and 1e+ here.
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Has no overflow check of its own: callers pass two or four characters, so 9999 is the largest
// result.
Expected<int> decimalDigits(std::string_view text) {
  int v = 0;
  for (const char c : text) {
    if (!isDigit(c)) return invalid("expected digit (0-9)");
    v = v * 10 + (c - '0');
  }
  return v;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int month, int year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

Status parseDate(std::string_view text, DateTime& out) {
  // The exact length makes the fixed positions read here and below valid and leaves no room for
  // trailing text, so callers need no end check.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return invalid("dates are expected to have the format YYYY-MM-DD");
  auto year = decimalDigits(text.substr(0, 4));
  if (!year) return std::unexpected(year.error());
  auto month = decimalDigits(text.substr(5, 2));
  if (!month) return std::unexpected(month.error());
  auto day = decimalDigits(text.substr(8, 2));
  if (!day) return std::unexpected(day.error());
  // The month is tested first because || stops there, before daysInMonth would index its table
  // with it. 2023-02-29 fails on the day, 29 against 28.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*month, *year)) return invalid("impossible date");
  out.HasDate = true;
  out.Year = *year;
  out.Month = *month;
  out.Day = *day;
  return {};
}

// Parses HH:MM:SS[.fraction] from the start of `text` and leaves `text` on
// what follows.
Status parseTime(std::string_view& text, DateTime& out) {
  if (text.size() < 8) return invalid("times are expected to have the format HH:MM:SS[.NNNNNN]");
  auto hour = decimalDigits(text.substr(0, 2));
  if (!hour) return std::unexpected(hour.error());
  // "greater 23" and the two below are exact on purpose: users and scripts match on them.
  if (*hour > 23) return invalid("hour cannot be greater 23");
  if (text[2] != ':') return invalid("expecting colon between hours and minutes");
  auto minute = decimalDigits(text.substr(3, 2));
  if (!minute) return std::unexpected(minute.error());
  if (*minute > 59) return invalid("minutes cannot be greater 59");
  if (text[5] != ':') return invalid("expecting colon between minutes and seconds");
  auto second = decimalDigits(text.substr(6, 2));
  if (!second) return std::unexpected(second.error());
  // 60 stands for a leap second.
  if (*second > 60) return invalid("seconds cannot be greater 60");
  out.HasTime = true;
  out.Hour = *hour;
  out.Minute = *minute;
  out.Second = *second;
  text.remove_prefix(8);
  // Without a fraction the rest, perhaps an offset, stays in text for the caller to judge.
  if (text.empty() || text[0] != '.') return {};

  size_t digits = 0;
  int fraction = 0, kept = 0;
  while (1 + digits < text.size() && isDigit(text[1 + digits])) {
    // Digits past nanoseconds are read and dropped.
    if (kept < 9) {
      fraction = fraction * 10 + (text[1 + digits] - '0');
      ++kept;
    }
    ++digits;
  }
  if (digits == 0) return invalid("need at least one digit after fraction point");
  // Scales to nanoseconds: .25 gives fraction 25 with 2 digits kept, and seven more
  // multiplications by ten make 250000000.
  for (int k = kept; k < 9; ++k) fraction *= 10;
  out.Nanosecond = fraction;
  out.FractionDigits = kept;
  text.remove_prefix(1 + digits);
  return {};
}

Status parseDateAndTime(std::string_view& text, DateTime& out) {
  if (text.size() < 11)
    return invalid("local datetimes are expected to have the format YYYY-MM-DDTHH:MM:SS[.NNNNNNNNN]");
  if (auto date = parseDate(text.substr(0, 10), out); !date) return date;
  const char separator = text[10];
  if (separator != 'T' && separator != 't' && separator != ' ')
    return invalid("datetime separator is expected to be T or a space");
  text.remove_prefix(11);
  return parseTime(text, out);
}

Status parseOffset(std::string_view text, DateTime& out) {
  if (text.empty()) return invalid("invalid date-time timezone");
  out.HasOffset = true;
  if (text[0] == 'Z' || text[0] == 'z') {
    text.remove_prefix(1);
  } else {
    if (text.size() != 6) return invalid("invalid date-time timezone");
    if (text[0] != '+' && text[0] != '-') return invalid("invalid timezone offset character");
    if (text[3] != ':') return invalid("expected a : separator");
    auto hours = decimalDigits(text.substr(1, 2));
    if (!hours) return std::unexpected(hours.error());
    if (*hours > 23) return invalid("invalid timezone offset hours");
    auto minutes = decimalDigits(text.substr(4, 2));
    if (!minutes) return std::unexpected(minutes.error());
    if (*minutes > 59) return invalid("invalid timezone offset minutes");
    // The sign covers hours and minutes together: -05:30 becomes -(5 * 60 + 30) = -330.
    out.OffsetMinutes = (text[0] == '-' ? -1 : 1) * (*hours * 60 + *minutes);
    text.remove_prefix(6);
  }
  // Matters for the Z form, as in Zx; the numeric form was already held to six characters.
  if (!text.empty()) return invalid("extra bytes at the end of the timezone");
  return {};
}

}  // namespace

Expected<int64_t> parseInteger(std::string_view text, Quoting quoting) {
  // Prefixes are matched in lower case and without a sign. 0X1F and +0x1F fall through to the
  // decimal path, where the leading zero check refuses them.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    const int base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    const std::string_view name = base == 16 ? "hexadecimal" : base == 8 ? "octal" : "binary";
    auto cleaned = removeIntegerUnderscores(text.substr(2));
    if (!cleaned) return std::unexpected(cleaned.error());
    int64_t value = 0;
    // Passing false for negative caps these at 2^63 - 1, so 0xFFFFFFFFFFFFFFFF is out of range
    // rather than -1.
    const DigitsResult r = parseDigits(*cleaned, base, false, value);
    if (r != DigitsResult::Ok) return digitsFault(r, name, *cleaned, quoting);
    return value;
  }

  auto cleaned = removeIntegerUnderscores(text);
  if (!cleaned) return std::unexpected(cleaned.error());
  const std::string& s = *cleaned;
  const size_t start = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // Comes after cleaning so that 0_1 is caught as 01. A single zero, signed or not, passes because
  // nothing follows it.
  if (s.size() > start + 1 && s[start] == '0') return invalid("leading zero not allowed on decimal number");
  int64_t value = 0;
  const DigitsResult r = parseDigits(std::string_view(s).substr(start), 10, start == 1 && s[0] == '-', value);
  if (r != DigitsResult::Ok) return digitsFault(r, "decimal", s, quoting);
  return value;
}

Expected<double> parseFloat(std::string_view text, Quoting quoting) {
  auto cleanedOr = removeFloatUnderscores(text);
  if (!cleanedOr) return std::unexpected(cleanedOr.error());
  const std::string& s = *cleanedOr;
  // This check and the next keep a point off both ends, so the loop can read the characters beside
  // each point without leaving the string.
  if (s[0] == '.') return invalid("float cannot start with a dot");
  if (s.back() == '.') return invalid("float cannot end with a dot");
  bool dotSeen = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '.') continue;
    if (dotSeen) return invalid("float can have at most one decimal point");
    if (!isDigit(s[i - 1])) return invalid("float decimal point must be preceded by a digit");
    if (!isDigit(s[i + 1])) return invalid("float decimal point must be followed by a digit");
    dotSeen = true;
  }
  const size_t start = s[0] == '+' || s[0] == '-' ? 1 : 0;
  if (s.size() > start + 1 && s[start] == '0' && isDigit(s[start + 1]))
    return invalid("float integer part cannot have leading zeroes");
  // Must come before strtod, which accepts more than TOML does, such as hexadecimal floats, and,
  // given no end pointer, would not tell where it stopped.
  if (!isFloatSyntax(s)) return invalid("unable to parse float: " + quoted(s, quoting) + ": invalid syntax");

  const bool negative = s[0] == '-';
  const std::string_view body = std::string_view(s).substr(start);
  if (body == "inf")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (body == "nan")
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  // The program never changes the C locale, so strtod reads "." as the point.
  errno = 0;
  const double value = std::strtod(s.c_str(), nullptr);
  // ERANGE may also mean a result too small to represent, which is accepted: 1e400 is refused,
  // while 1e-400 comes back as zero or nearly so.
  if (errno == ERANGE && std::isinf(value))
    return invalid("unable to parse float: " + quoted(s, quoting) + ": value out of range");
  return value;
}

Expected<DateTime> parseDateTime(ValueKind kind, std::string_view text) {
  DateTime out;
  Status s;
  switch (kind) {
    case ValueKind::LocalDate: s = parseDate(text, out); break;
    case ValueKind::LocalTime:
      s = parseTime(text, out);
      // parseTime stops after the seconds or the fraction, so 07:32:00Z is caught here by its
      // leftover Z.
      if (s && !text.empty()) s = invalid("extra characters at the end of a local time");
      break;
    case ValueKind::LocalDateTime:
      s = parseDateAndTime(text, out);
      if (s && !text.empty()) s = invalid("extra characters at the end of a local date time");
      break;
    case ValueKind::OffsetDateTime:
      s = parseDateAndTime(text, out);
      // Runs on what the time left over. An empty rest is an error there, since this kind requires
      // an offset.
      if (s) s = parseOffset(text, out);
      break;
    default: s = invalid("not a date or time");
  }
  // On failure out may be partly filled, for example with a valid date before a bad time, and is
  // dropped.
  if (!s) return std::unexpected(s.error());
  return out;
}

std::string_view kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::String: return "string";
    case ValueKind::Integer: return "integer";
    case ValueKind::Float: return "float";
    case ValueKind::Boolean: return "boolean";
    case ValueKind::OffsetDateTime: return "offset date-time";
    case ValueKind::LocalDateTime: return "local date-time";
    case ValueKind::LocalDate: return "local date";
    case ValueKind::LocalTime: return "local time";
    case ValueKind::Array: return "array";
    case ValueKind::InlineTable: return "inline table";
  }
  return "";
}

Result<> validateValue(const Value& value, Quoting quoting) {
  switch (value.Kind) {
    case ValueKind::Integer:
      if (auto r = parseInteger(value.Text, quoting); !r) return failAt(value.Offset, std::move(r.error()));
      return {};
    case ValueKind::Float:
      if (auto r = parseFloat(value.Text, quoting); !r) return failAt(value.Offset, std::move(r.error()));
      return {};
    case ValueKind::OffsetDateTime:
    case ValueKind::LocalDateTime:
    case ValueKind::LocalDate:
    case ValueKind::LocalTime:
      // Needs no quoting: the date and time messages are fixed texts that never include the value.
      if (auto r = parseDateTime(value.Kind, value.Text); !r) return failAt(value.Offset, std::move(r.error()));
      return {};
    default: return {};
  }
}

}  // namespace toml
