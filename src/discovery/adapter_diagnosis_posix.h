#pragma once

#include <string>
#include <vector>

#include "discovery/adapter_diagnosis.h"

// The Linux diagnosis over a sysfs tree at `sysRoot`. diagnoseAdapter() is
// this with "/sys" (the search's AdapterNotice tells a problem once two of
// its looks agree); tests give it a fixture tree.
std::string diagnoseAdapterUnder(const std::string& sysRoot);

// The USB devices with the adapter's IDs under `sysRoot`, by location.
std::vector<USBAdapterState> usbAdaptersUnder(const std::string& sysRoot);

// What the system tells of the node at `path` and this process.
NodeAccess nodeAccess(const std::string& path);
