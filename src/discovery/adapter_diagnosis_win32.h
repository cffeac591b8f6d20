#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discovery/adapter_diagnosis.h"

// The present devices of any setup class whose hardware IDs are the
// adapter's, in the system's order.
std::vector<AdapterDeviceState> adapterDevices();

// The driver of a COM port's device, as the system names it.
struct PortDriver {
  std::string Provider;  // empty when unknown
  std::string Version;   // empty when unknown
};

// The driver of the present "Ports" device whose port name is `port`.
PortDriver portDriver(std::string_view port);
