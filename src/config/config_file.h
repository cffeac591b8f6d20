#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/controller.h"

// The most of config.toml that is read: a thousand times any real
// configuration, and small enough that what decoding a hostile file can
// make the program hold stays modest.
inline constexpr size_t maxConfigFileSize = size_t{1} << 20;

// What a load tells beside its result, for the log. The texts name the file,
// places in it and keys, and never quote a secret; nor does Stop quote any
// value.
struct LoadReport {
  // An enumeration value that is none of its texts takes the default; each
  // such value, in document order, as
  // "config.toml, line 2: language "ES" is not one of en, es, ca: using en".
  std::vector<std::string> Warnings;
  // When the contents failed to load: where decoding stopped, the first key
  // or table that names no setting, or the byte-order mark that the file
  // begins with. Empty when the load succeeded or the file was not read.
  std::string Stop;
};

// Reads the configuration file whole and decodes it strictly into a new
// record: every key must name a field, and the first fault ends the load.
// The file must be a regular file. `report`, when given, gets what the log
// shows beside the result.
Expected<Controller> loadConfigFromFile(const std::string& filePath, LoadReport* report = nullptr);

// The decoding alone, for a document already in memory; the report's texts
// call it `name`.
Expected<Controller> decodeConfig(std::string_view document, LoadReport* report = nullptr,
                                  std::string_view name = "config.toml");
