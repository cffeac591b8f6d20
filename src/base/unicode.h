#pragma once

// Character properties from the Unicode 15.0 character database.
namespace unicode {

// Letters, marks, numbers, punctuation, symbols and the space U+0020.
bool isPrintable(char32_t cp);

// The simple lower-case mapping; a character without one maps to itself.
char32_t toLowerSimple(char32_t cp);

}  // namespace unicode
