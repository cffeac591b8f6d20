#include "discovery/port_listing_posix.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/file.h"
#include "platform/os_error.h"

// Every terminal the kernel knows is an entry of class/tty; those with a
// `device` link have hardware behind them (virtual terminals, the console
// and pseudo-terminals have none). A USB adapter's terminal sits in the
// device tree below the USB device, which carries the IDs, the product and
// the serial number as attributes.

namespace fs = std::filesystem;

namespace {

Error listingError(const std::error_code& ec) {
  return Error("Error while enumerating serial ports", systemError(static_cast<uint32_t>(ec.value())));
}

// A sysfs attribute without its line end; nothing when it cannot be read.
// The kernel gives an attribute at most a page.
std::optional<std::string> readAttribute(const fs::path& path) {
  auto read = readWholeFile(path.string(), 64 * 1024);
  if (!read) return std::nullopt;
  std::string value = std::move(*read);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The name of the kernel driver bound to a device; empty when none is.
std::string driverName(const fs::path& device) {
  std::error_code ec;
  fs::path target = fs::read_symlink(device / "driver", ec);
  if (ec) return {};
  return target.filename().string();
}

bool isUSBDevice(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "idVendor", ec) && fs::is_regular_file(dir / "idProduct", ec);
}

// Fills the USB fields from the nearest USB device above `device`, staying
// inside the tree at `top`; returns the product text for the port's name.
std::string describeUSB(const fs::path& device, const fs::path& top, SerialPortInfo& info) {
  fs::path below;  // the step below the USB device: its interface
  for (fs::path dir = device; dir != top && dir.has_relative_path(); dir = dir.parent_path()) {
    if (!isUSBDevice(dir)) {
      below = dir;
      continue;
    }
    info.IsUSB = true;
    info.Location = dir.filename().string();
    info.VendorID = upperCase(readAttribute(dir / "idVendor").value_or(""));
    info.ProductID = upperCase(readAttribute(dir / "idProduct").value_or(""));
    info.SerialNumber = readAttribute(dir / "serial").value_or("");
    std::string product = readAttribute(dir / "product").value_or("");
    if (product.empty() && !below.empty()) product = readAttribute(below / "interface").value_or("");
    return product;
  }
  return {};
}

}  // namespace

Expected<std::vector<SerialPortInfo>> listSerialPortsUnder(const std::string& sysRoot, const std::string& devRoot) {
  const fs::path classDir = fs::path(sysRoot) / "class" / "tty";
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return fail(listingError(ec));
  std::sort(names.begin(), names.end());

  const fs::path top = fs::canonical(sysRoot, ec);
  if (ec) return fail(listingError(ec));

  std::vector<SerialPortInfo> ports;
  for (const auto& name : names) {
    const fs::path entry = classDir / name;
    const fs::path device = fs::canonical(entry / "device", ec);
    if (ec) continue;  // no hardware behind this terminal
    // A legacy serial port with no UART behind it still has a device.
    if (readAttribute(entry / "type") == "0") continue;

    SerialPortInfo info;
    info.PortName = (fs::path(devRoot) / name).string();
    info.ProductName = describeUSB(device, top, info);
    if (info.ProductName.empty()) info.ProductName = driverName(device);
    ports.push_back(std::move(info));
  }
  return ports;
}

Expected<std::vector<SerialPortInfo>> listSerialPorts() { return listSerialPortsUnder("/sys", "/dev"); }
