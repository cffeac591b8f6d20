#pragma once

#include <cstdint>
#include <string>

// Appends the low `width` hexadecimal digits of `value`, in lower case.
inline void appendHex(std::string& out, uint64_t value, int width) {
  constexpr char digits[] = "0123456789abcdef";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}
