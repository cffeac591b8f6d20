#pragma once

#include <string>
#include <vector>

#include "base/error.h"

// One serial port as the platform's listing reports it.
struct SerialPortInfo {
  std::string PortName;
  bool IsUSB = false;
  std::string VendorID;  // four upper-case hexadecimal digits for USB ports
  std::string ProductID;
  std::string SerialNumber;
  std::string ProductName;  // the friendly name; empty when there is none
  // Where the adapter is plugged in, which tells apart adapters that have no
  // serial number: on Linux the USB device's name ("1-1.2"), on Windows the
  // device's location ("Port_#0002.Hub_#0001"); empty when unknown.
  std::string Location;
  friend bool operator==(const SerialPortInfo&, const SerialPortInfo&) = default;
};

// Lists the serial ports the system offers. Errors read
// "Error while enumerating serial ports: " and the system's message.
Expected<std::vector<SerialPortInfo>> listSerialPorts();
