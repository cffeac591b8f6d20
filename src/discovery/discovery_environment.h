#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "discovery/adapter_diagnosis.h"
#include "discovery/port_arrival.h"
#include "discovery/port_listing.h"

// What finding the adapter takes from the operating system: the port
// listing, word of ports that appear, the clock, what the system tells of a
// port's node and of an adapter that shows no port; and whether it has been
// asked to stop. The defaults are the real ones; tests put fakes in their
// place.
struct DiscoveryEnvironment {
  using Clock = std::chrono::steady_clock;

  std::function<Expected<std::vector<SerialPortInfo>>()> ListPorts = listSerialPorts;
  std::function<Clock::time_point()> Now = Clock::now;
  // Begins to watch for ports that appear, for a wait that they end early.
  std::function<std::unique_ptr<ArrivalWatch>()> WatchArrivals = watchPortArrivals;
  // How long ago the port's device node was made or had its access rights
  // changed, where the system tells; nothing where it does not.
  std::function<std::optional<std::chrono::milliseconds>(std::string_view)> PortNodeAge = portNodeAge;
  // What keeps the adapter from showing a usable port, in a line for the
  // technician; empty when nothing is known to be wrong.
  std::function<std::string()> DiagnoseAdapter = diagnoseAdapter;
  // Why the open of a port failed and what to do, when there is more to say
  // than the error; empty otherwise.
  std::function<std::string(std::string_view, const Error&)> ExplainOpenFailure = explainOpenFailure;
  // Asked between listings, between reads and after each pause: once it is
  // true the link closes its port and returns. The tool never asks the link
  // to stop, so its relay lasts as long as the process; tests, the demo and
  // the station do.
  std::function<bool()> StopRequested = [] { return false; };
};
