#include "discovery/port_discovery.h"

#include <algorithm>
#include <optional>

#include "output/log.h"

std::vector<SerialPortInfo> selectPorts(const std::vector<SerialPortInfo>& listing) {
  std::vector<SerialPortInfo> selected;
  for (const auto& port : listing) {
    logDebug().msgf("Port: %s", {port.PortName});
    // A port without a name is never the adapter, whatever its IDs say, so
    // this is told before anything else about it.
    if (port.ProductName.empty()) {
      logDebug().msg("   No product name found");
      continue;
    }
    if (!port.IsUSB) {
      logDebug().msgf("   Not a USB port: %s", {port.ProductName});
      continue;
    }
    if (port.VendorID == deviceVendorID && port.ProductID == deviceProductID) {
      logDebug().msgf("   Valid USB port: %s", {port.PortName});
      logDebug().msgf("   Product Name: %s", {port.ProductName});
      logDebug().msgf("   USB ID      : %s:%s", {port.VendorID, port.ProductID});
      logDebug().msgf("   USB serial  : %s", {port.SerialNumber});
      logDebug().msgf("   USB Product : %s", {port.ProductName});
      selected.push_back(port);
    } else {
      logDebug().msgf("   Not a valid port: %s:%s", {port.VendorID, port.ProductID});
    }
  }
  return selected;
}

void AdapterNotice::look(std::string why) {
  if (why == seen_ && why != told_) {
    told_ = why;
    if (!told_.empty()) logWarning().msg(told_);
  }
  seen_ = std::move(why);
}

std::chrono::milliseconds ArrivalPace::nextWait(Clock::time_point now, std::chrono::milliseconds regular) const {
  if (!until_ || now >= *until_) return regular;
  return std::min<std::chrono::milliseconds>(regular, newPortRetry);
}

Expected<std::vector<SerialPortInfo>> discoverPorts(DiscoveryEnvironment& env,
                                                    std::optional<DiscoveryEnvironment::Clock::time_point>* appeared) {
  // Watched from before the first listing, so that no arrival falls between
  // a listing and the wait after it.
  const auto watch = env.WatchArrivals();
  // The ports are logged when the listing differs from the one before, so
  // that a long wait beside an unrelated port does not repeat them every
  // pause; the same listing selects nothing again.
  std::optional<std::vector<SerialPortInfo>> previous;
  std::optional<DiscoveryEnvironment::Clock::time_point> warned;
  AdapterNotice notice;
  ArrivalPace pace;
  while (!env.StopRequested()) {
    auto listing = env.ListPorts();
    if (!listing) return fail(Error("failed to list ports", std::move(listing.error())));
    if (*listing != previous) {
      auto selected = selectPorts(*listing);
      if (!selected.empty()) {
        if (appeared && previous) *appeared = env.Now();
        return selected;
      }
      previous = std::move(*listing);
    }
    // The adapter may be plugged in after the tool started, whatever other
    // serial ports the machine has. A port that appears ends the wait at
    // once; the warnings keep their pace of one every 2 seconds.
    const auto now = env.Now();
    if (!warned || now - *warned >= waitingWarningInterval) {
      warned = now;
      if (previous->empty())
        logWarning().msg("No serial ports found. Retrying...");
      else
        logWarning().msg("No device port found. Retrying...");
      notice.look(env.DiagnoseAdapter());
    }
    // The round's own work comes off the wait.
    const auto next = *warned + waitingWarningInterval;
    if (const auto left = next - env.Now(); left > DiscoveryEnvironment::Clock::duration::zero()) {
      if (watch->wait(pace.nextWait(env.Now(), std::chrono::ceil<std::chrono::milliseconds>(left))))
        pace.arrived(env.Now());
    }
  }
  return std::vector<SerialPortInfo>{};
}
