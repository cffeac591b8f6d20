// Registers in the system, or removes, a device of the "Ports" class that
// the port listing takes for the device's USB-to-serial adapter, under a COM
// name of the caller's choice. Under Wine the name leads to whatever the
// prefix's dosdevices link of that name leads to, so a test can put a
// pseudo-terminal behind an adapter that the tool itself finds.
//
//     fake_adapter plug COM60
//     fake_adapter unplug COM60
//
// Exit status 0 on success; 1 with the reason on standard error.

#include <windows.h>
// The device setup headers need windows.h first.
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

int failed(const char* what) {
  std::fprintf(stderr, "fake_adapter: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

GUID portsClass() {
  GUID classes[4];
  DWORD count = 0;
  if (!SetupDiClassGuidsFromNameW(L"Ports", classes, 4, &count) || count == 0) return GUID{};
  return classes[0];
}

// A device-information set, destroyed with its owner.
class DeviceSet {
public:
  explicit DeviceSet(const GUID& cls) : Set(SetupDiCreateDeviceInfoList(&cls, nullptr)) {}
  ~DeviceSet() {
    if (valid()) SetupDiDestroyDeviceInfoList(Set);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  bool valid() const { return Set != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return Set; }

private:
  HDEVINFO Set;
};

// Removes the device of that instance ID, when there is one.
bool removeDevice(DeviceSet& set, const std::wstring& instanceID) {
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (!SetupDiOpenDeviceInfoW(set.get(), instanceID.c_str(), nullptr, 0, &device)) return true;
  return SetupDiRemoveDevice(set.get(), &device) != 0;
}

int plug(const GUID& cls, const std::wstring& instanceID, const std::wstring& portName) {
  // A run that was stopped half way leaves its device behind. It goes in a
  // set of its own: a removed device stays a member of its set, which then
  // refuses a new one of the same ID.
  {
    DeviceSet leftover(cls);
    if (!leftover.valid()) return failed("SetupDiCreateDeviceInfoList");
    if (!removeDevice(leftover, instanceID)) return failed("removing the device left behind");
  }
  DeviceSet set(cls);
  if (!set.valid()) return failed("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (!SetupDiCreateDeviceInfoW(set.get(), instanceID.c_str(), &cls, nullptr, nullptr, 0, &device))
    return failed("SetupDiCreateDeviceInfoW");
  if (!SetupDiRegisterDeviceInfo(set.get(), &device, 0, nullptr, nullptr, nullptr))
    return failed("SetupDiRegisterDeviceInfo");
  // The port name in the hardware key, where a driver's installation puts it.
  HKEY key = SetupDiCreateDevRegKeyW(set.get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
  if (key == INVALID_HANDLE_VALUE) return failed("SetupDiCreateDevRegKeyW");
  LSTATUS s = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                             static_cast<DWORD>((portName.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (s != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(s));
    return failed("RegSetValueExW");
  }
  const std::wstring friendlyName = L"USB-SERIAL CH340 (" + portName + L")";
  if (!SetupDiSetDeviceRegistryPropertyW(set.get(), &device, SPDRP_FRIENDLYNAME,
                                         reinterpret_cast<const BYTE*>(friendlyName.c_str()),
                                         static_cast<DWORD>((friendlyName.size() + 1) * sizeof(wchar_t))))
    return failed("SetupDiSetDeviceRegistryPropertyW");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strncmp(argv[2], "COM", 3) != 0 ||
      (std::strcmp(argv[1], "plug") != 0 && std::strcmp(argv[1], "unplug") != 0)) {
    std::fprintf(stderr, "usage: fake_adapter plug|unplug COM<n>\n");
    return 2;
  }
  const std::string portName = argv[2];
  const std::wstring instanceID = wide("USB\\VID_1A86&PID_7523\\FAKEADAPTER" + portName.substr(3));
  const GUID cls = portsClass();
  if (std::strcmp(argv[1], "plug") == 0) return plug(cls, instanceID, wide(portName));
  DeviceSet set(cls);
  if (!set.valid()) return failed("SetupDiCreateDeviceInfoList");
  return removeDevice(set, instanceID) ? 0 : failed("SetupDiRemoveDevice");
}
