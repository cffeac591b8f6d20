#pragma once

#include <vector>

#include "base/error.h"
#include "link/link_environment.h"
#include "link/port_listing.h"

// The device's USB-to-serial adapter.
inline constexpr std::string_view deviceVendorID = "1A86";
inline constexpr std::string_view deviceProductID = "7523";

// Logs every listed port (debug) and returns those of the device's adapter,
// in listing order.
std::vector<SerialPortInfo> selectPorts(const std::vector<SerialPortInfo>& listing);

// Lists the ports every 2 seconds until the device's adapter is among them,
// and returns the selected ports. While none is listed the warning is "No
// serial ports found. Retrying...", while only other ports are "No device
// port found. Retrying...". A listing error ends the wait: "failed to list
// ports: " and the listing's own text. Asked to stop, it selects nothing.
Expected<std::vector<SerialPortInfo>> discoverPorts(LinkEnvironment& env);
