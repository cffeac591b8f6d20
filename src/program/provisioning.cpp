#include "program/provisioning.h"

#include "config/config_file.h"
#include "config/device_message.h"
#include "output/dump.h"
#include "output/log.h"

std::optional<Provisioning> prepareProvisioning(const std::string& configPath, OutputStream& out) {
  LoadReport report;
  auto config = loadConfigFromFile(configPath, &report);
  for (const std::string& warning : report.Warnings) logWarning().msg(warning);
  if (!config) {
    // Where in the file, before the error that says what.
    if (!report.Stop.empty()) logError().msg(report.Stop);
    logFatal().err(config.error()).msg("Failed to load config file");
    return std::nullopt;
  }

  dumpConfig(*config, out);

  auto jsonConfig = marshalConfigToJSON(*config);
  if (!jsonConfig) {
    logFatal().err(jsonConfig.error()).msg("Failed to marshal config to JSON");
    return std::nullopt;
  }
  // The masked copy encodes as the record did: only texts differ.
  logInfo().msgf("JSON config: %s", {*marshalConfigToJSON(maskSecrets(*config))});
  return Provisioning{std::move(*config), std::move(*jsonConfig)};
}
