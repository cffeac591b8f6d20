#pragma once

// Devices of the "Ports" class, made for tests the way a driver's
// installation leaves one: registered, with the port name in the device's
// hardware key and a friendly name. The port listing finds them as it finds
// real ones.

#include <windows.h>
// The device setup headers need windows.h first.
#include <devpropdef.h>
#include <setupapi.h>

#include <optional>
#include <string>

#include "discovery/device_info_set_win32.h"

// MinGW-w64's setupapi.h lacks it; setupapi.dll has had it since Vista.
extern "C" DECLSPEC_IMPORT BOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                                 const DEVPROPKEY* key, DEVPROPTYPE type,
                                                                 const BYTE* buffer, DWORD size, DWORD flags);

namespace testdevice {

inline GUID portsClass() {
  GUID classes[4];
  DWORD count = 0;
  if (!SetupDiClassGuidsFromNameW(L"Ports", classes, 4, &count) || count == 0) return GUID{};
  return classes[0];
}

// Removes the device of that instance ID, when there is one. It is looked
// for in a set of its own: a removed device stays a member of its set, which
// then refuses a new one of the same ID. A run that was stopped half way
// leaves its devices behind, so each test begins with this.
inline bool remove(const GUID& cls, const std::wstring& instanceID) {
  const DeviceInfoSet set(SetupDiCreateDeviceInfoList(&cls, nullptr));
  if (!set.valid()) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (!SetupDiOpenDeviceInfoW(set.get(), instanceID.c_str(), nullptr, 0, &device)) return true;
  return SetupDiRemoveDevice(set.get(), &device) != 0;
}

// Makes and registers the device in `set`. Returns the step that failed,
// with the system's last error set, or null. `registered` tells whether
// the device was registered, and so must be removed again, even when a
// later step failed.
inline const char* add(HDEVINFO set, const GUID& cls, const std::wstring& instanceID,
                       const std::optional<std::wstring>& portName, const std::optional<std::wstring>& friendlyName,
                       SP_DEVINFO_DATA& device, bool& registered) {
  registered = false;
  device = SP_DEVINFO_DATA{};
  device.cbSize = sizeof device;
  if (!SetupDiCreateDeviceInfoW(set, instanceID.c_str(), &cls, nullptr, nullptr, 0, &device))
    return "SetupDiCreateDeviceInfoW";
  if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) return "SetupDiRegisterDeviceInfo";
  registered = true;
  if (portName) {
    HKEY key = SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) return "SetupDiCreateDevRegKeyW";
    const LSTATUS s = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName->c_str()),
                                     static_cast<DWORD>((portName->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (s != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(s));
      return "RegSetValueExW";
    }
  }
  if (friendlyName && !SetupDiSetDeviceRegistryPropertyW(
                          set, &device, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(friendlyName->c_str()),
                          static_cast<DWORD>((friendlyName->size() + 1) * sizeof(wchar_t))))
    return "SetupDiSetDeviceRegistryPropertyW";
  return nullptr;
}

// The device's hardware IDs, as the USB bus reports a device's: the most
// specific first.
inline bool setHardwareIDs(HDEVINFO set, SP_DEVINFO_DATA& device, const std::wstring& vendorProduct) {
  // Each ID ended by a NUL, and the list by another.
  const std::wstring ids = vendorProduct + L"&REV_0254" + L'\0' + vendorProduct + L'\0' + L'\0';
  return SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.data()),
                                           static_cast<DWORD>(ids.size() * sizeof(wchar_t))) != 0;
}

// A text value in the device's driver key, where an installed driver keeps
// its provider's name and its version.
inline bool setDriverValue(HDEVINFO set, SP_DEVINFO_DATA& device, const wchar_t* name, const std::wstring& value) {
  HKEY key = SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
  if (key == INVALID_HANDLE_VALUE) return false;
  const LSTATUS s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return s == ERROR_SUCCESS;
}

// A text property in the system's property store of the device.
inline bool setTextProperty(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key, const std::wstring& value) {
  return SetupDiSetDevicePropertyW(set, &device, &key, DEVPROP_TYPE_STRING,
                                   reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), 0) != 0;
}

}  // namespace testdevice
