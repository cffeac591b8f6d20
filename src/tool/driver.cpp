#include "tool/driver.h"

#include <new>

#include "config/secret_mask.h"
#include "output/log.h"
#include "program/provisioning.h"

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
