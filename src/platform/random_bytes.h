#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

// Bytes from the system's random source, fit for a key.
Expected<std::string> randomBytes(size_t count);
