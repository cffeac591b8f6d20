#pragma once

#include <string>

#include "base/error.h"

// Reads the whole file named by `path` (UTF-8), with no size limit. A failure
// wraps the system's error under the step that failed and the name as given,
// so that its message reads "open config.toml: " or "read config.toml: "
// followed by the system's text.
Expected<std::string> readWholeFile(const std::string& path);
