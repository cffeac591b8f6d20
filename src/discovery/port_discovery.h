#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "discovery/discovery_environment.h"
#include "discovery/port_listing.h"

// How long a port counts as new after it appeared (or its node changed): the
// system may still be making its node or setting its access rights.
inline constexpr std::chrono::seconds newPortPatience{3};
// How often the open of a new port is tried again meanwhile.
inline constexpr std::chrono::milliseconds newPortRetry{150};
// The device's USB-to-serial adapter.
inline constexpr std::string_view deviceVendorID = "1A86";
inline constexpr std::string_view deviceProductID = "7523";

// Logs every listed port (debug) and returns those of the device's adapter,
// in listing order.
std::vector<SerialPortInfo> selectPorts(const std::vector<SerialPortInfo>& listing);

// Tells what keeps the adapter from showing a port (the text of
// DiscoveryEnvironment::DiagnoseAdapter), as a warning: once two looks in a row
// agree, so that an adapter whose driver is still being loaded as it is
// plugged in is not taken for a faulty one, and again when that changes.
class AdapterNotice {
public:
  void look(std::string why);

private:
  std::string seen_, told_;
};

// How often the link says that it is still waiting.
inline constexpr std::chrono::seconds waitingWarningInterval{2};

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

// Lists the ports every 2 seconds, and whenever a port appears, until the
// device's adapter is among them, and returns the selected ports. While none
// is listed the warning is "No serial ports found. Retrying...", while only
// other ports are "No device port found. Retrying...", every 2 seconds, with
// what keeps the adapter from showing a port when that is known and new. A
// listing error ends the wait: "failed to list ports: " and the listing's
// own text. Asked to stop, it selects nothing.
// `appeared`, when given, is set to the time of the listing that selected
// the ports if an earlier listing of the wait had not: they appeared then.
Expected<std::vector<SerialPortInfo>> discoverPorts(
    DiscoveryEnvironment& env, std::optional<DiscoveryEnvironment::Clock::time_point>* appeared = nullptr);
