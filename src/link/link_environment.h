#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "link/adapter_diagnosis.h"
#include "link/port_arrival.h"
#include "link/port_listing.h"
#include "link/serial_port.h"
#include "platform/clock.h"

// What the device link takes from the operating system: the port listing,
// opening a port, the clock and the pauses, and word of ports that appear;
// and whether it has been asked to stop. The defaults are the real ones;
// tests put fakes in their place.
struct LinkEnvironment {
  using Clock = std::chrono::steady_clock;

  std::function<Expected<std::vector<SerialPortInfo>>()> ListPorts = listSerialPorts;
  std::function<Expected<std::unique_ptr<SerialPort>>(std::string_view, const LineSettings&)> OpenPort = openSerialPort;
  std::function<void(unsigned)> Sleep = sleepSeconds;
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
  // to stop, so its relay lasts as long as the process; tests and the demo
  // do, to end a run that has nothing more to show.
  std::function<bool()> StopRequested = [] { return false; };
};
