/*
 * Logs failed opens and writes itself, so a caller only decides what follows.
 */
#include "relay/send_steps.h"

#include <string>

#include "output/log.h"

void logOpenFailure(std::string_view name, const Error& error, LinkEnvironment& env) {
  logError().err(error).msgf("Failed to open port %s", {name});
  if (std::string why = env.ExplainOpenFailure(name, error); !why.empty()) logWarning().msg(why);
}

// A failed clear does not stop the write; clearing any later could drop an early answer.
Status writeMessage(SerialPort& port, std::string_view name, std::string_view message) {
  (void)port.clearInput();
  logInfo().msgf("Writing to port %s", {name});
  if (auto written = port.write(message); !written) {
    // Logged before the return moves the error out.
    logError().err(written.error()).msg("Failed to write to port");
    return fail(std::move(written.error()));
  }
  return {};
}
