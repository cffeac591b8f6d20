#pragma once

#include <cstdint>

#include "base/error.h"

// How the system's error codes become the serial layer's errors on Windows.

// A failed CreateFileW of the port: access denied means another program
// holds it, file not found that there is no such port.
Error serialOpenError(uint32_t systemCode);

// A failed read: the system aborts a read when the port is closed under it,
// which the reader answers by reopening the port.
Error serialReadError(uint32_t systemCode);
