#pragma once

#include <string>
#include <string_view>

#include "discovery/port_listing.h"

// The device's USB-to-serial adapter. Every form of its identity that the
// programs compare or write (the listing's test, the USB ID in texts, the
// Windows hardware ID, the driver's names in advice) comes from this one
// definition, so that another adapter model is one change here.
struct AdapterModel {
  std::string_view VendorID;     // four hexadecimal digits, upper case
  std::string_view ProductID;    // the same
  std::string_view Chip;         // the name its Windows driver goes by
  std::string_view LinuxDriver;  // the kernel module that serves it
};

inline constexpr AdapterModel deviceAdapter{"1A86", "7523", "CH340", "ch341"};

// "1A86:7523", as the texts for a technician write it.
std::string usbID(const AdapterModel& model = deviceAdapter);

// "USB\VID_1A86&PID_7523", as Windows begins the adapter's instance ID.
std::string hardwareID(const AdapterModel& model = deviceAdapter);

// Whether a USB ID as a system writes it ("1a86" in sysfs) is `id`.
bool sameUSBID(std::string_view written, std::string_view id);

// Whether a listed port is one of the device's adapter: a USB port with the
// model's IDs and a product name (a port without one is never the adapter,
// whatever its IDs say).
bool isDeviceAdapter(const SerialPortInfo& port, const AdapterModel& model = deviceAdapter);
