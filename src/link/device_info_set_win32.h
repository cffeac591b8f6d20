#pragma once

#include <windows.h>
// The device setup headers need windows.h first.
#include <setupapi.h>

#include "platform/unique_handle.h"

struct DeviceInfoSetTraits {
  using Handle = HDEVINFO;
  static HDEVINFO none() { return INVALID_HANDLE_VALUE; }
  static bool valid(HDEVINFO set) { return set != INVALID_HANDLE_VALUE; }
  static bool close(HDEVINFO set) { return SetupDiDestroyDeviceInfoList(set) != 0; }
};

// A device-information set, destroyed with its owner.
using DeviceInfoSet = UniqueHandle<DeviceInfoSetTraits>;
