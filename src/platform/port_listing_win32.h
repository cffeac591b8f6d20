#pragma once

#include <string>
#include <string_view>

#include "link/port_listing.h"

// A port of a composite adapter often has an instance ID without a serial
// number, while its parent, the USB device itself, carries one. The parent's
// number is taken only when the parent has the port's vendor and product
// IDs, so a hub or another device above the port never lends its own.
std::string serialNumberFromParent(const SerialPortInfo& port, std::string_view parentInstanceID);
