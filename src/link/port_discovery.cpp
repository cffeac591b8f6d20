#include "link/port_discovery.h"

#include <optional>

#include "output/log.h"

std::vector<SerialPortInfo> selectPorts(const std::vector<SerialPortInfo>& listing) {
  std::vector<SerialPortInfo> selected;
  for (const auto& port : listing) {
    logDebug().msgf("Port: %s", {port.PortName});
    // A port without a name is never the adapter, whatever its IDs say, so
    // this is told before anything else about it.
    if (port.ProductName.empty()) {
      logDebug().msg("   No product name found");
      continue;
    }
    if (!port.IsUSB) {
      logDebug().msgf("   Not a USB port: %s", {port.ProductName});
      continue;
    }
    if (port.VendorID == deviceVendorID && port.ProductID == deviceProductID) {
      logDebug().msgf("   Valid USB port: %s", {port.PortName});
      logDebug().msgf("   Product Name: %s", {port.ProductName});
      logDebug().msgf("   USB ID      : %s:%s", {port.VendorID, port.ProductID});
      logDebug().msgf("   USB serial  : %s", {port.SerialNumber});
      logDebug().msgf("   USB Product : %s", {port.ProductName});
      selected.push_back(port);
    } else {
      logDebug().msgf("   Not a valid port: %s:%s", {port.VendorID, port.ProductID});
    }
  }
  return selected;
}

Expected<std::vector<SerialPortInfo>> discoverPorts(LinkEnvironment& env) {
  // The ports are logged when the listing differs from the one before, so
  // that a long wait beside an unrelated port does not repeat them every
  // pause; the same listing selects nothing again.
  std::optional<std::vector<SerialPortInfo>> previous;
  while (!env.StopRequested()) {
    auto listing = env.ListPorts();
    if (!listing) return fail(Error("failed to list ports", std::move(listing.error())));
    if (*listing != previous) {
      auto selected = selectPorts(*listing);
      if (!selected.empty()) return selected;
      previous = std::move(*listing);
    }
    // The adapter may be plugged in after the tool started, whatever other
    // serial ports the machine has.
    if (previous->empty())
      logWarning().msg("No serial ports found. Retrying...");
    else
      logWarning().msg("No device port found. Retrying...");
    env.Sleep(2);
  }
  return std::vector<SerialPortInfo>{};
}
