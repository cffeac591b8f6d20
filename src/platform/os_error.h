#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

// The operating system's own message for an error code: on Windows the
// system message text (US English first, then the default language), on
// other systems the usual strerror text.
std::string systemErrorText(uint32_t code);

// An error that carries the code and the system's message for it.
inline Error systemError(uint32_t code) {
  return Error::system(static_cast<int>(code), systemErrorText(code));
}

// The calling thread's last error: GetLastError() on Windows, errno elsewhere.
uint32_t lastSystemErrorCode();
inline Error lastSystemError() { return systemError(lastSystemErrorCode()); }
