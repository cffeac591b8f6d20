#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/controller.h"

// Reads the configuration file whole and decodes it strictly into a new
// record: every key must name a field, and the first fault ends the load.
Expected<Controller> loadConfigFromFile(const std::string& filePath);

// The decoding alone, for a document already in memory.
Expected<Controller> decodeConfig(std::string_view document);
