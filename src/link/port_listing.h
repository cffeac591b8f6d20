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
  friend bool operator==(const SerialPortInfo&, const SerialPortInfo&) = default;
};

// Lists the serial ports the system offers. Errors read
// "Error while enumerating serial ports: " and the system's message.
Expected<std::vector<SerialPortInfo>> listSerialPorts();
