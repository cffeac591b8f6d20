#pragma once

#include <windows.h>
// The device setup headers need windows.h first.
#include <setupapi.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/unique_handle.h"

// What the port listing and the adapter's diagnosis both read of the
// system's devices.

struct DeviceInfoSetTraits {
  using Handle = HDEVINFO;
  static HDEVINFO none() { return INVALID_HANDLE_VALUE; }
  static bool valid(HDEVINFO set) { return set != INVALID_HANDLE_VALUE; }
  static bool close(HDEVINFO set) { return SetupDiDestroyDeviceInfoList(set) != 0; }
};

// A device-information set, destroyed with its owner.
using DeviceInfoSet = UniqueHandle<DeviceInfoSetTraits>;

struct RegistryKeyTraits {
  using Handle = HKEY;
  static HKEY none() { return nullptr; }
  static bool valid(HKEY key) { return key != nullptr && key != static_cast<HKEY>(INVALID_HANDLE_VALUE); }
  static bool close(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }
};

// An open registry key, closed with its owner.
using RegistryKey = UniqueHandle<RegistryKeyTraits>;

// A registry property of the device (SPDRP_...) as UTF-16 units, NULs and
// all, ended by at least one NUL of its own; empty when it has none or it
// cannot be read.
std::vector<wchar_t> deviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property);

// A value of an open registry key read as UTF-16 text, up to its first NUL
// (a value need not end with one), with the type the key gives it; nothing
// when it is missing or longer than 1024 units.
struct RegistryText {
  std::string Text;
  DWORD Type = REG_NONE;

  bool isString() const { return Type == REG_SZ || Type == REG_EXPAND_SZ; }
};
std::optional<RegistryText> registryText(HKEY key, const wchar_t* name);

// The value "PortName" of the device's hardware key, of whatever type;
// nothing when the key or the value cannot be read.
std::optional<std::string> devicePortName(HDEVINFO set, SP_DEVINFO_DATA& device);

Expected<std::string> deviceInstanceID(HDEVINFO set, SP_DEVINFO_DATA& device);
