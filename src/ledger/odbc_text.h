#pragma once

#include <string>
#include <string_view>

// Text at the ODBC edge, where the Unicode entry points take UTF-16 on every
// system (unixODBC's SQLWCHAR is 16 bits too). Unpaired surrogates become
// U+FFFD on the way to UTF-8; bytes that are not UTF-8 become U+FFFD on the
// way back.
std::u16string toUTF16(std::string_view text);
std::string fromUTF16(std::u16string_view text);
