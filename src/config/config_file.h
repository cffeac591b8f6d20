#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/controller.h"

// The most of config.toml that is read: a thousand times any real
// configuration, and small enough that what decoding a hostile file can
// make the program hold stays modest.
inline constexpr size_t maxConfigFileSize = size_t{1} << 20;

// Reads the configuration file whole and decodes it strictly into a new
// record: every key must name a field, and the first fault ends the load.
Expected<Controller> loadConfigFromFile(const std::string& filePath);

// The decoding alone, for a document already in memory.
Expected<Controller> decodeConfig(std::string_view document);
