#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "discovery/port_listing.h"

// The Linux listing over a sysfs tree at `sysRoot`, naming each port's device
// node under `devRoot`. listSerialPorts() is this with "/sys" and "/dev";
// tests give it a fixture tree.
Expected<std::vector<SerialPortInfo>> listSerialPortsUnder(const std::string& sysRoot, const std::string& devRoot);
