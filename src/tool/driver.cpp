#include "tool/driver.h"

#include <new>

#include "config/config_file.h"
#include "config/controller.h"
#include "config/device_message.h"
#include "config/secret_mask.h"
#include "output/dump.h"
#include "output/log.h"

namespace {

int run(DriverEnvironment& env) {
  processLogger().setThreshold(LogLevel::Debug);
  auto provisioning = prepareProvisioning(env.ConfigPath, *env.Out);
  if (!provisioning) return 255;
  const auto& [config, jsonConfig] = *provisioning;

  // The relay lasts until the process is stopped. A run in which no port
  // took the message provisioned nothing, which the exit status tells a
  // script or a launcher.
  // A device that echoes what it is sent must not put the secrets on the
  // screen or in the log either.
  const SecretMask mask(config);
  auto sent = SerialSend(jsonConfig, mask, *env.Out, env.Link);
  if (!sent) {
    logError().err(sent.error()).msg("Failed to send config");
    return 1;
  }
  if (*sent == SendOutcome::NoPortTookMessage) {
    logError().msg("No port took the device message");
    return 1;
  }
  return 0;
}

}  // namespace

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

int runProvision(DriverEnvironment& env) {
  // Every failure but one comes back as a value. A failed allocation can
  // happen anywhere, and a hostile config.toml or device can ask for a lot;
  // it ends the run the way every other fatal failure does.
  try {
    return run(env);
  } catch (const std::bad_alloc&) {
    logFatal().msg("Out of memory");
    return 255;
  }
}
