/*
 * Writes an adapter model's USB IDs as text and tests written IDs and listed ports against a
 * model.
 */
#include "discovery/adapter.h"

#include <algorithm>
#include <cctype>

std::string usbID(const AdapterModel& model) {
  return std::string(model.VendorID) + ":" + std::string(model.ProductID);
}

std::string hardwareID(const AdapterModel& model) {
  return "USB\\VID_" + std::string(model.VendorID) + "&PID_" + std::string(model.ProductID);
}

bool sameUSBID(std::string_view written, std::string_view id) {
  // Different lengths compare unequal; the casts matter because toupper is undefined for negative
  // values other than EOF.
  return std::ranges::equal(written, id, [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
}

bool isDeviceAdapter(const SerialPortInfo& port, const AdapterModel& model) {
  // Case counts here, unlike in sameUSBID().
  return port.IsUSB && !port.ProductName.empty() && port.VendorID == model.VendorID &&
         port.ProductID == model.ProductID;
}
