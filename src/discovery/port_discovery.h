#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "discovery/discovery_environment.h"
#include "discovery/port_listing.h"

// Finding the device's adapters, round after round, for both programs: the
// tool until its first port takes the message, the station for as long as
// it runs.

// How often the programs look again while they wait: the pace of their
// warnings, and of the look at what keeps an adapter from showing a port.
inline constexpr std::chrono::seconds waitingWarningInterval{2};
// How long a port counts as new after it appeared (or its node changed): the
// system may still be making its node or setting its access rights, and may
// tell of the adapter before it lists the port.
inline constexpr std::chrono::seconds newPortPatience{3};
// How often a new port is looked for, or its open tried, meanwhile.
inline constexpr std::chrono::milliseconds newPortRetry{150};

// Logs every listed port (debug) and returns those of the device's adapter
// (isDeviceAdapter), in listing order.
std::vector<SerialPortInfo> selectPorts(const std::vector<SerialPortInfo>& listing);

// Tells what keeps the adapter from showing a port (the text of
// DiscoveryEnvironment::DiagnoseAdapter), as a warning: once two looks in a
// row agree, so that an adapter whose driver is still being loaded as it is
// plugged in is not taken for a faulty one, and again when that changes.
class AdapterNotice {
public:
  void look(std::string why);

private:
  std::string seen_, told_;
};

// The pace of the listings after an arrival. A system may tell of the
// adapter before it lists its port (on Windows its USB device comes before
// its COM port, whose driver may still be loading): after an arrival the
// ports are listed again every newPortRetry, for newPortPatience, until the
// port shows.
class ArrivalPace {
public:
  using Clock = DiscoveryEnvironment::Clock;
  void arrived(Clock::time_point now) { until_ = now + newPortPatience; }
  void portShown() { until_.reset(); }
  // The next wait: `regular`, or less while an arrival is fresh.
  std::chrono::milliseconds nextWait(Clock::time_point now, std::chrono::milliseconds regular) const;

private:
  std::optional<Clock::time_point> until_;
};

// The rounds of the search: each lists the ports and selects the adapter's;
// between rounds a wait that a port's arrival cuts short. The arrivals are
// watched from before the first listing, so that none falls between a
// listing and the wait after it. The rounds keep the waiting pace
// (waitingWarningInterval) whatever arrivals cut in, and while none of the
// adapter's ports is listed each pace round looks at what keeps the adapter
// from showing one.
class AdapterSearch {
public:
  explicit AdapterSearch(DiscoveryEnvironment& env);

  struct Round {
    std::vector<SerialPortInfo> Ports;  // the adapter's, in listing order
    bool NoPortListed = false;          // the listing held no port at all
    bool First = false;                 // the ports there at the start
  };

  // Lists the ports and selects the adapter's. They are logged when the
  // listing differs from the round before, so that a long wait beside an
  // unrelated port does not repeat them every pause.
  Expected<Round> look();

  // Ends the round. At the waiting pace and while `waiting` for the
  // adapter: `atPace` (the caller's own word that it waits), then the look
  // at what keeps the adapter from showing a port. Then the wait until the
  // next round, of which the round's own work comes off. Whether a port's
  // arrival ended it.
  bool wait(bool waiting, const std::function<void()>& atPace = {});

  // One of the adapter's ports showed: the quick pace after an arrival ends.
  void portShown() { pace_.portShown(); }

  // The watch, which a stop may wake.
  const std::shared_ptr<ArrivalWatch>& watch() const { return watch_; }

private:
  DiscoveryEnvironment& env_;
  std::shared_ptr<ArrivalWatch> watch_;
  std::optional<std::vector<SerialPortInfo>> listed_;
  std::vector<SerialPortInfo> selected_;
  std::optional<DiscoveryEnvironment::Clock::time_point> paced_;
  bool looked_ = false;
  AdapterNotice notice_;
  ArrivalPace pace_;
};

// The tool's search: rounds until one selects the adapter's ports, which it
// returns. While none is listed the warning is "No serial ports found.
// Retrying...", while only other ports are "No device port found.
// Retrying...", at the waiting pace. A listing error ends it: "failed to list
// ports: " and the listing's own text. Asked to stop, it selects nothing.
// `appeared`, when given, is set to the time of the listing that selected
// the ports if an earlier listing had not: they appeared then.
Expected<std::vector<SerialPortInfo>> discoverPorts(
    DiscoveryEnvironment& env, std::optional<DiscoveryEnvironment::Clock::time_point>* appeared = nullptr);
