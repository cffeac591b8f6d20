#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "link/port_listing.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/streams.h"

// What the device link takes from the operating system. The defaults are the
// real ones; tests put fakes in their place.
struct LinkEnvironment {
  std::function<Expected<std::vector<SerialPortInfo>>()> ListPorts = [] { return listSerialPorts(); };
  std::function<Expected<std::unique_ptr<SerialPort>>(std::string_view, const LineSettings&)> OpenPort =
      [](std::string_view name, const LineSettings& settings) { return openSerialPort(name, settings); };
  std::function<void(unsigned)> Sleep = sleepSeconds;
  OutputStream* Out = &standardOutput();
};

// Finds the device's ports, writes the message to the first one that takes
// it and relays the device's lines to standard output for as long as the
// process runs. Returns only when the listing fails (its error), or when no
// port was selected or every selected port failed (no error).
Status SerialSend(std::string_view message, LinkEnvironment& env);
