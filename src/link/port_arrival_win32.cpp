#include "link/port_arrival.h"

#include <windows.h>
// The device setup headers need windows.h first.
#include <cfgmgr32.h>
#include <initguid.h>
#include <winioctl.h>

#include "platform/win32_handle.h"

// The configuration manager's notifications of the COM port interface
// (Windows 8 and later). They are looked up at run time: a system without
// them (Wine 8 among them) must still start the program, and its waits are
// plain pauses.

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
    if (notification_) unregister_(notification_);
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

  static DWORD CALLBACK onEvent(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA, DWORD) {
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL)
      SetEvent(static_cast<InterfaceWatch*>(context)->arrived_.get());
    return ERROR_SUCCESS;
  }

  HCMNOTIFICATION notification_ = nullptr;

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
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  filter.u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_COMPORT;
  if (registerNotification(&filter, watch.get(), InterfaceWatch::onEvent, &watch->notification_) != CR_SUCCESS)
    return pauseOnlyWatch();
  return watch;
}
