/*
 * Lists the serial ports again and again until the device's adapter is among them. discoverPorts
 * alternates AdapterSearch::look, which runs a changed listing through selectPorts and keeps the
 * result, with AdapterSearch::wait. The wait hands each diagnosis to AdapterNotice and takes its
 * length from ArrivalPace, which an arrival sets to the quick pace for the rounds that follow.
 */
#include "discovery/port_discovery.h"

#include <algorithm>

#include "discovery/adapter.h"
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
    if (isDeviceAdapter(port)) {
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
  // An empty `why` seen twice clears told_ without a warning, so the same trouble is told again if
  // it comes back.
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

AdapterSearch::AdapterSearch(DiscoveryEnvironment& env) : env_(env), watch_(env.WatchArrivals()) {}

Expected<AdapterSearch::Round> AdapterSearch::look() {
  auto listing = env_.ListPorts();
  if (!listing) return fail(std::move(listing.error()));
  Round round;
  round.First = !looked_;
  // Set only after a listing succeeds, so a failed one does not use up First.
  looked_ = true;
  // listed_ starts without a value, which differs even from an empty listing, so the first round
  // always selects.
  if (*listing != listed_) {
    selected_ = selectPorts(*listing);
    listed_ = std::move(*listing);
  }
  round.Ports = selected_;
  round.NoPortListed = listed_->empty();
  return round;
}

bool AdapterSearch::wait(bool waiting, const std::function<void()>& atPace) {
  using Clock = DiscoveryEnvironment::Clock;
  // An arrival 700 ms into the interval skips this block, and the wait below gets at most the
  // remaining 1300 ms.
  if (const Clock::time_point now = env_.Now(); !paced_ || now - *paced_ >= waitingWarningInterval) {
    paced_ = now;
    if (waiting) {
      if (atPace) atPace();
      notice_.look(env_.DiagnoseAdapter());
    }
  }
  const auto left = *paced_ + waitingWarningInterval - env_.Now();
  // The work above may have used up the whole interval; the next round is then due at once.
  if (left <= Clock::duration::zero()) return false;
  // Rounding up keeps a remainder below one millisecond from becoming a wait of zero.
  if (!watch_->wait(pace_.nextWait(env_.Now(), std::chrono::ceil<std::chrono::milliseconds>(left)))) return false;
  pace_.arrived(env_.Now());
  return true;
}

Expected<std::vector<SerialPortInfo>> discoverPorts(DiscoveryEnvironment& env,
                                                    std::optional<DiscoveryEnvironment::Clock::time_point>* appeared) {
  AdapterSearch search(env);
  while (!env.StopRequested()) {
    auto round = search.look();
    if (!round) return fail(Error("failed to list ports", std::move(round.error())));
    if (!round->Ports.empty()) {
      if (appeared && !round->First) *appeared = env.Now();
      return std::move(round->Ports);
    }
    // The adapter may be plugged in after the tool started, whatever other
    // serial ports the machine has.
    (void)search.wait(true, [&] {
      logWarning().msg(round->NoPortListed ? "No serial ports found. Retrying..."
                                           : "No device port found. Retrying...");
    });
  }
  // Only a stop leads here, so an empty result without an error means just that.
  return std::vector<SerialPortInfo>{};
}
