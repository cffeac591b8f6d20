#pragma once

#include <memory>
#include <string>

#include "discovery/port_arrival.h"

// Ports that appear in a tree that stands in for sysfs at `sysRoot` and its
// device nodes at `devRoot`, as listSerialPortsUnder() lists them: an entry
// made in the tree's class/tty folder or among its nodes. For the demo and
// the tests; watchPortArrivals() hears the kernel itself.
std::unique_ptr<ArrivalWatch> watchPortArrivalsUnder(const std::string& sysRoot, const std::string& devRoot);
