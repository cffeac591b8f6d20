#pragma once

#include <string_view>

// Spaces, tabs and line ends: what a spreadsheet cell or a scanner's line
// may carry around its text.
inline constexpr std::string_view blankCharacters = " \t\r\n";

inline std::string_view trimmedBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(blankCharacters);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blankCharacters) - first + 1);
}
