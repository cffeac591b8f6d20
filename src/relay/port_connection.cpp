#include "relay/port_connection.h"

#include <system_error>

#include "output/log.h"

namespace {

using Clock = LinkEnvironment::Clock;

// The failures of a port that is still being made: no node yet, or a node
// whose access rights udev has not yet set.
bool mayPassSoon(const Error& error) {
  return error.Code == SerialPortErrorCode::NotFound || error.Code == std::errc::permission_denied;
}

// Until when the port counts as new; nothing when it does not.
std::optional<Clock::time_point> newUntil(std::string_view name, LinkEnvironment& env,
                                          std::optional<Clock::time_point> appeared) {
  const Clock::time_point now = env.Now();
  if (const auto age = env.PortNodeAge(name); age && (!appeared || now - *age > *appeared)) appeared = now - *age;
  if (!appeared) return std::nullopt;
  return *appeared + newPortPatience;
}

}  // namespace

Expected<std::unique_ptr<SerialPort>> openPatiently(std::string_view name, const LineSettings& settings,
                                                    LinkEnvironment& env, std::optional<Clock::time_point> appeared) {
  std::unique_ptr<ArrivalWatch> watch;
  for (;;) {
    auto port = env.OpenPort(name, settings);
    if (port || !mayPassSoon(port.error()) || env.StopRequested()) return port;
    const auto until = newUntil(name, env, appeared);
    if (!until || env.Now() + newPortRetry > *until) return port;
    if (!watch) watch = env.WatchArrivals();
    (void)watch->wait(newPortRetry);
  }
}

Expected<PortConnection> PortConnection::open(std::string_view name, const LineSettings& settings, LinkEnvironment& env,
                                              std::optional<Clock::time_point> appeared) {
  auto port = openPatiently(name, settings, env, appeared);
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
  const auto watch = env_->WatchArrivals();
  while (!env_->StopRequested()) {
    const Clock::time_point round = env_->Now();
    logDebug().msgf("Reopening port %s", {name_});
    auto reopened = openPatiently(name_, settings_, *env_, std::nullopt);
    if (!reopened) {
      logError().err(reopened.error()).msgf("Failed to open port %s", {name_});
      // Until the next try, reopenInterval on: a port that appears
      // meanwhile is tried at once.
      for (Clock::time_point now = env_->Now(); !env_->StopRequested() && now < round + reopenInterval;
           now = env_->Now()) {
        if (!watch->wait(std::chrono::ceil<std::chrono::milliseconds>(round + reopenInterval - now))) break;
        reopened = openPatiently(name_, settings_, *env_, env_->Now());
        if (reopened) {
          logDebug().msgf("Reopening port %s", {name_});
          break;
        }
      }
      if (!reopened) continue;
    }
    logDebug().msgf("Port %s reopened", {name_});
    port_ = std::move(*reopened);
    return true;
  }
  return false;
}
