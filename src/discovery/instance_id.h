#pragma once

#include <string_view>

#include "discovery/port_listing.h"

// Reads the USB identity out of a device instance ID such as
// "USB\VID_1A86&PID_7523\5&2D3B1A0&0&3" or "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000":
// sets IsUSB, VendorID, ProductID and SerialNumber of `info`, leaving the
// other fields alone. An ID that matches neither rule leaves IsUSB false and
// the three texts empty.
void parseInstanceID(std::string_view instanceID, SerialPortInfo& info);

// For a USB port whose own instance ID carries no serial number: takes the
// serial number from the parent device's instance ID, but only when the
// parent has the same vendor and product ID, so that a hub's or a composite
// device's number is never given to the port.
void takeParentSerialNumber(std::string_view parentInstanceID, SerialPortInfo& info);
