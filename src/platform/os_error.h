#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "base/error.h"

// The operating system's own message for an error code: on Windows the
// system message text (US English first, then the default language), on
// other systems the usual strerror text.
std::string systemErrorText(uint32_t code);

// The system's error code as callers compare it.
inline std::error_code systemErrorCode(uint32_t code) { return {static_cast<int>(code), std::system_category()}; }

// An error that carries the code and the system's message for it.
inline Error systemError(uint32_t code) { return Error(systemErrorText(code), systemErrorCode(code)); }

// The calling thread's last error: GetLastError() on Windows, errno elsewhere.
uint32_t lastSystemErrorCode();
inline Error lastSystemError() { return systemError(lastSystemErrorCode()); }
