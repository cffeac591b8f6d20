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
// opening a port and the pauses. The defaults are the real ones; tests put
// fakes in their place.
struct LinkEnvironment {
  std::function<Expected<std::vector<SerialPortInfo>>()> ListPorts = listSerialPorts;
  std::function<Expected<std::unique_ptr<SerialPort>>(std::string_view, const LineSettings&)> OpenPort =
      openSerialPort;
  std::function<void(unsigned)> Sleep = sleepSeconds;
};
