#pragma once

#include <string>
#include <string_view>

// Conversions at the Windows API edge, where texts are UTF-16. Unpaired
// surrogates become U+FFFD on the way to UTF-8; bytes that are not UTF-8
// become U+FFFD on the way back.
std::string toUTF8(std::wstring_view text);
std::wstring toWide(std::string_view text);
