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

#include <cstdio>
#include <cstring>
#include <string>

#include "testing/port_device_win32.h"

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

int failed(const char* what) {
  std::fprintf(stderr, "fake_adapter: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

int plug(const GUID& cls, const std::wstring& instanceID, const std::wstring& portName) {
  if (!testdevice::remove(cls, instanceID)) return failed("removing the device left behind");
  const DeviceInfoSet set(SetupDiCreateDeviceInfoList(&cls, nullptr));
  if (!set.valid()) return failed("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  bool registered = false;
  const std::wstring friendlyName = L"USB-SERIAL CH340 (" + portName + L")";
  if (const char* step = testdevice::add(set.get(), cls, instanceID, portName, friendlyName, device, registered))
    return failed(step);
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
  const GUID cls = testdevice::portsClass();
  if (std::strcmp(argv[1], "plug") == 0) return plug(cls, instanceID, wide(portName));
  return testdevice::remove(cls, instanceID) ? 0 : failed("SetupDiRemoveDevice");
}
