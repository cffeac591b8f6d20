#include "discovery/port_listing.h"

#include <windows.h>
// The device setup headers need windows.h first.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <vector>

#include "discovery/device_info_set_win32.h"
#include "discovery/instance_id.h"
#include "platform/os_error.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"

namespace {

Error listingError(Error cause) { return Error("Error while enumerating serial ports", std::move(cause)); }

// UTF-16 text of at most `units` units, up to the first NUL.
std::string textUpToNUL(const wchar_t* text, size_t units) { return toUTF8({text, wcsnlen(text, units)}); }

// The instance ID of the device's parent; empty on any failure on the way.
std::string parentInstanceID(const SP_DEVINFO_DATA& device) {
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS) return {};
  ULONG length = 0;
  if (CM_Get_Device_ID_Size(&length, parent, 0) != CR_SUCCESS) return {};
  std::vector<wchar_t> buffer(length + 1, L'\0');
  if (CM_Get_Device_IDW(parent, buffer.data(), length + 1, 0) != CR_SUCCESS) return {};
  return textUpToNUL(buffer.data(), buffer.size());
}

// A text property of the device (its friendly name, its location); empty
// when the device has none or it cannot be read.
std::string textProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  const std::vector<wchar_t> value = deviceRegistryProperty(set, device, property);
  return value.empty() ? std::string() : textUpToNUL(value.data(), value.size());
}

// The COM ports among the present devices of one setup class, in the
// system's index order.
Status listClass(const GUID& classGUID, std::vector<SerialPortInfo>& ports) {
  DeviceInfoSet set(SetupDiGetClassDevsW(&classGUID, nullptr, nullptr, DIGCF_PRESENT));
  if (!set.valid()) return fail(listingError(lastSystemError()));

  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) break;

    std::optional<std::string> name = devicePortName(set.get(), device);
    if (!name || !name->starts_with("COM")) continue;

    SerialPortInfo port;
    port.PortName = std::move(*name);
    auto id = deviceInstanceID(set.get(), device);
    if (!id) return fail(listingError(std::move(id.error())));
    parseInstanceID(*id, port);
    if (port.IsUSB && port.SerialNumber.empty()) takeParentSerialNumber(parentInstanceID(device), port);
    port.ProductName = textProperty(set.get(), device, SPDRP_FRIENDLYNAME);
    port.Location = textProperty(set.get(), device, SPDRP_LOCATION_INFORMATION);
    ports.push_back(std::move(port));
  }
  return {};
}

}  // namespace

Expected<std::vector<SerialPortInfo>> listSerialPorts() {
  DWORD count = 0;
  SetupDiClassGuidsFromNameW(L"Ports", nullptr, 0, &count);
  std::vector<GUID> classes(count);
  DWORD filled = 0;
  if (!SetupDiClassGuidsFromNameW(L"Ports", classes.data(), count, &filled))
    return fail(listingError(lastSystemError()));
  // The classes cannot have grown in between without the call failing.
  classes.resize(std::min(count, filled));

  std::vector<SerialPortInfo> ports;
  for (const GUID& c : classes)
    if (auto s = listClass(c, ports); !s) return fail(std::move(s.error()));
  return ports;
}
