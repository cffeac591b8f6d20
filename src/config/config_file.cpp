#include "config/config_file.h"

// Placeholder until the decoder lands: an empty document.
Expected<Controller> loadConfigFromFile(const std::string&) { return Controller{}; }
Expected<Controller> decodeConfig(std::string_view) { return Controller{}; }
