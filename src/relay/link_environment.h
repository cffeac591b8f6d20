#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "discovery/discovery_environment.h"
#include "platform/clock.h"
#include "port/serial_port.h"

// What the device link takes from the operating system: what finding the
// adapter takes, and opening a port and the pauses. The defaults are the
// real ones; tests put fakes in their place.
struct LinkEnvironment : DiscoveryEnvironment {
  std::function<Expected<std::unique_ptr<SerialPort>>(std::string_view, const LineSettings&)> OpenPort = openSerialPort;
  std::function<void(unsigned)> Sleep = sleepSeconds;
};
