#include "link/port_connection.h"

#include "output/log.h"

Expected<PortConnection> PortConnection::open(std::string_view name, const LineSettings& settings,
                                              LinkEnvironment& env) {
  auto port = env.OpenPort(name, settings);
  if (!port) return fail(std::move(port.error()));
  return PortConnection(name, settings, std::move(*port), env);
}

PortConnection::~PortConnection() { close(); }

void PortConnection::close() {
  if (port_) (void)port_->close();
  port_.reset();
}

bool PortConnection::reopen() {
  // The old handle goes first: while it is held the system may refuse to
  // open the same port again, or give the adapter another name.
  close();
  while (!env_->StopRequested()) {
    logDebug().msgf("Reopening port %s", {name_});
    auto reopened = env_->OpenPort(name_, settings_);
    if (reopened) {
      logDebug().msgf("Port %s reopened", {name_});
      port_ = std::move(*reopened);
      return true;
    }
    logError().err(reopened.error()).msgf("Failed to open port %s", {name_});
    env_->Sleep(2);
  }
  return false;
}
