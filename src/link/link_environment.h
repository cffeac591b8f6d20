#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "link/port_listing.h"
#include "link/serial_port.h"
#include "platform/clock.h"

// What the device link takes from the operating system: the port listing,
// opening a port and the pauses; and whether it has been asked to stop. The
// defaults are the real ones; tests put fakes in their place.
struct LinkEnvironment {
  std::function<Expected<std::vector<SerialPortInfo>>()> ListPorts = listSerialPorts;
  std::function<Expected<std::unique_ptr<SerialPort>>(std::string_view, const LineSettings&)> OpenPort = openSerialPort;
  std::function<void(unsigned)> Sleep = sleepSeconds;
  // Asked between listings, between reads and after each pause: once it is
  // true the link closes its port and returns. The tool never asks the link
  // to stop, so its relay lasts as long as the process; tests and the demo
  // do, to end a run that has nothing more to show.
  std::function<bool()> StopRequested = [] { return false; };
};
