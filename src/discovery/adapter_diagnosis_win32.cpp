#include "discovery/adapter_diagnosis_win32.h"

#include <windows.h>
// The device setup headers need windows.h first.
#include <cfgmgr32.h>
#include <setupapi.h>

// After initguid.h the property keys are defined here, not only declared.
#include <initguid.h>

#include <devpkey.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <vector>

#include "discovery/adapter.h"
#include "discovery/device_info_set_win32.h"
#include "platform/os_error.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"
#include "port/serial_port.h"
#include "port/serial_port_win32.h"

namespace {

std::wstring upperCase(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// Whether one of the device's hardware IDs (a list of texts, each ended by a
// NUL) contains the adapter's.
bool hasAdapterHardwareID(HDEVINFO set, SP_DEVINFO_DATA& device) {
  // What the adapter's own hardware IDs begin with, whatever its revision.
  static const std::wstring adapterHardwareID = toWide(hardwareID());
  const std::vector<wchar_t> ids = deviceRegistryProperty(set, device, SPDRP_HARDWAREID);
  for (const wchar_t* id = ids.data(); !ids.empty() && id < ids.data() + ids.size() && *id; id += wcslen(id) + 1)
    if (upperCase(id).find(adapterHardwareID) != std::wstring::npos) return true;
  return false;
}

// A text value of the driver's key; empty when it has none, or a value of
// another type.
std::string driverKeyText(HKEY key, const wchar_t* name) {
  std::optional<RegistryText> value = registryText(key, name);
  return value && value->isString() ? std::move(value->Text) : std::string();
}

std::vector<GUID> portsClasses() {
  DWORD count = 0;
  SetupDiClassGuidsFromNameW(L"Ports", nullptr, 0, &count);
  std::vector<GUID> classes(count);
  DWORD filled = 0;
  if (count == 0 || !SetupDiClassGuidsFromNameW(L"Ports", classes.data(), count, &filled)) return {};
  classes.resize(std::min(count, filled));
  return classes;
}

// A text property of the device as the system's property store keeps it;
// empty when it has none.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key) {
  DEVPROPTYPE type = 0;
  DWORD size = 0;
  SetupDiGetDevicePropertyW(set, &device, &key, &type, nullptr, 0, &size, 0);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (!SetupDiGetDevicePropertyW(set, &device, &key, &type, reinterpret_cast<BYTE*>(buffer.data()), size, nullptr, 0) ||
      type != DEVPROP_TYPE_STRING)
    return {};
  return toUTF8(buffer.data());
}

}  // namespace

std::vector<AdapterDeviceState> adapterDevices() {
  std::vector<AdapterDeviceState> devices;
  const std::vector<GUID> ports = portsClasses();
  DeviceInfoSet set(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
  if (!set.valid()) return devices;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
    if (!hasAdapterHardwareID(set.get(), device)) continue;

    AdapterDeviceState state;
    state.InstanceID = deviceInstanceID(set.get(), device).value_or("");
    const bool inPorts =
        std::any_of(ports.begin(), ports.end(), [&](const GUID& c) { return IsEqualGUID(c, device.ClassGuid) != 0; });
    state.HasCOMPort = inPorts && devicePortName(set.get(), device).value_or("").starts_with("COM");
    ULONG status = 0;
    ULONG problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) == CR_SUCCESS && (status & DN_HAS_PROBLEM) != 0)
      state.ProblemCode = problem;
    devices.push_back(std::move(state));
  }
  return devices;
}

PortDriver portDriver(std::string_view port) {
  for (const GUID& c : portsClasses()) {
    DeviceInfoSet set(SetupDiGetClassDevsW(&c, nullptr, nullptr, DIGCF_PRESENT));
    if (!set.valid()) continue;
    for (DWORD index = 0;; ++index) {
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
      if (devicePortName(set.get(), device) != port) continue;
      PortDriver driver{deviceProperty(set.get(), device, DEVPKEY_Device_DriverProvider),
                        deviceProperty(set.get(), device, DEVPKEY_Device_DriverVersion)};
      // The driver's key holds the same where the property store lacks it.
      if (driver.Provider.empty() || driver.Version.empty()) {
        RegistryKey key(SetupDiOpenDevRegKey(set.get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
        if (key.valid()) {
          if (driver.Provider.empty()) driver.Provider = driverKeyText(key.get(), L"ProviderName");
          if (driver.Version.empty()) driver.Version = driverKeyText(key.get(), L"DriverVersion");
        }
      }
      return driver;
    }
  }
  return {};
}

std::string diagnoseAdapter() { return diagnoseAdapterDevices(adapterDevices()); }

std::string explainOpenFailure(std::string_view port, const Error& error) {
  if (error.Code != SerialPortErrorCode::Invalid) return {};
  const uint32_t code = lineRefusalCode(port);
  const PortDriver driver = portDriver(port);
  return explainLineRefusal(port, code, systemErrorText(code), driver.Provider, driver.Version);
}

// A COM port has no node whose changes the system dates.
std::optional<std::chrono::milliseconds> portNodeAge(std::string_view) { return std::nullopt; }
