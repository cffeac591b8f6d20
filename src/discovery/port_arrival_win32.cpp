#include "discovery/port_arrival_win32.h"

#include <windows.h>
// The device setup headers need windows.h first.
#include <cfgmgr32.h>
#include <initguid.h>
#include <usbiodef.h>
#include <winioctl.h>

#include <string>

#include "discovery/adapter.h"
#include "discovery/port_arrival.h"
#include "platform/wide_text.h"
#include "platform/win32_handle.h"

namespace {

wchar_t upperASCII(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool isAlphanumeric(wchar_t c) {
  c = upperASCII(c);
  return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

}  // namespace

bool isAdapterDeviceInterface(std::wstring_view symbolicLink) {
  // Upper case, as the IDs are written.
  const std::wstring hardwareID = L"VID_" + toWide(deviceAdapter.VendorID) + L"&PID_" + toWide(deviceAdapter.ProductID);
  std::wstring link(symbolicLink);
  for (wchar_t& c : link) c = upperASCII(c);
  // Only where the IDs stand whole: a product ID 75231 is another product.
  for (size_t at = link.find(hardwareID); at != std::wstring::npos; at = link.find(hardwareID, at + 1)) {
    const size_t end = at + hardwareID.size();
    if (end == link.size() || !isAlphanumeric(link[end])) return true;
  }
  return false;
}

// The configuration manager's notifications of the COM port interface, and
// of the USB device interface for the adapter's own arrival (Windows 8 and
// later). They are looked up at run time: a system without them (Wine 8
// among them) must still start the program, and its waits are plain pauses.

namespace {

using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

// A function of the library by its name, null when it has none. (Through an
// untyped pointer: the compiler cannot check the type either way.)
template <class Function>
Function lookUp(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

class InterfaceWatch final : public ArrivalWatch {
public:
  InterfaceWatch(Win32Handle arrived, Win32Handle woken, UnregisterNotification unregister)
      : arrived_(std::move(arrived)), woken_(std::move(woken)), unregister_(unregister) {}
  ~InterfaceWatch() override {
    // Waits for a callback in progress, so the event outlives every use.
    for (HCMNOTIFICATION notification : {PortNotification, DeviceNotification})
      if (notification) unregister_(notification);
  }

  bool wait(std::chrono::milliseconds timeout) override {
    const auto ms = static_cast<DWORD>(std::min<int64_t>(timeout.count(), INFINITE - 1));
    const HANDLE events[] = {woken_.get(), arrived_.get()};
    switch (WaitForMultipleObjects(2, events, FALSE, ms)) {
      case WAIT_OBJECT_0: ResetEvent(woken_.get()); return false;
      case WAIT_OBJECT_0 + 1: ResetEvent(arrived_.get()); return true;
      default: return false;
    }
  }

  void wake() override { SetEvent(woken_.get()); }

  static DWORD CALLBACK onPortEvent(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA,
                                    DWORD) {
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL)
      SetEvent(static_cast<InterfaceWatch*>(context)->arrived_.get());
    return ERROR_SUCCESS;
  }

  // Any USB device that arrives is announced; only the adapter counts.
  static DWORD CALLBACK onDeviceEvent(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                      PCM_NOTIFY_EVENT_DATA data, DWORD) {
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL && data &&
        isAdapterDeviceInterface(data->u.DeviceInterface.SymbolicLink))
      SetEvent(static_cast<InterfaceWatch*>(context)->arrived_.get());
    return ERROR_SUCCESS;
  }

  HCMNOTIFICATION PortNotification = nullptr;
  HCMNOTIFICATION DeviceNotification = nullptr;

private:
  Win32Handle arrived_;
  Win32Handle woken_;
  UnregisterNotification unregister_;
};

}  // namespace

std::unique_ptr<ArrivalWatch> watchPortArrivals() {
  HMODULE library = GetModuleHandleW(L"cfgmgr32.dll");
  if (!library) library = LoadLibraryW(L"cfgmgr32.dll");
  if (!library) return pauseOnlyWatch();
  auto registerNotification = lookUp<RegisterNotification>(library, "CM_Register_Notification");
  auto unregisterNotification = lookUp<UnregisterNotification>(library, "CM_Unregister_Notification");
  if (!registerNotification || !unregisterNotification) return pauseOnlyWatch();

  Win32Handle arrived(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Win32Handle woken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!arrived.valid() || !woken.valid()) return pauseOnlyWatch();
  auto watch = std::make_unique<InterfaceWatch>(std::move(arrived), std::move(woken), unregisterNotification);
  const auto listen = [&](const GUID& interfaceClass, PCM_NOTIFY_CALLBACK callback, HCMNOTIFICATION& notification) {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = interfaceClass;
    if (registerNotification(&filter, watch.get(), callback, &notification) != CR_SUCCESS) notification = nullptr;
  };
  listen(GUID_DEVINTERFACE_COMPORT, InterfaceWatch::onPortEvent, watch->PortNotification);
  listen(GUID_DEVINTERFACE_USB_DEVICE, InterfaceWatch::onDeviceEvent, watch->DeviceNotification);
  if (!watch->PortNotification && !watch->DeviceNotification) return pauseOnlyWatch();
  return watch;
}
