// Registers in the system, or removes, a device of the "Ports" class that
// the port listing takes for the device's USB-to-serial adapter, under a COM
// name of the caller's choice, with the adapter's hardware IDs and its
// driver's provider and version. Under Wine the name leads to whatever the
// prefix's dosdevices link of that name leads to, so a test can put a
// pseudo-terminal behind an adapter that the tool itself finds.
//
//     fake_adapter plug COM60
//     fake_adapter unplug COM60
//
// Or the adapter as it stands without its driver: a device with its hardware
// IDs among "Other devices", with no COM port (its number names the device).
//
//     fake_adapter plug-driverless COM60
//     fake_adapter unplug-driverless COM60
//
// Exit status 0 on success; 1 with the reason on standard error.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "testing/port_device_win32.h"

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

int failed(const char* what) {
  std::fprintf(stderr, "fake_adapter: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

// Where a device without a driver stands: "Other devices" in Device Manager.
constexpr GUID unknownClass = {0x4d36e97e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

const std::wstring hardwareID = L"USB\\VID_1A86&PID_7523";

// The adapter with its COM port, or (without `portName`) without its driver.
int plug(const GUID& cls, const std::wstring& instanceID, const std::optional<std::wstring>& portName) {
  if (!testdevice::remove(cls, instanceID)) return failed("removing the device left behind");
  const DeviceInfoSet set(SetupDiCreateDeviceInfoList(&cls, nullptr));
  if (!set.valid()) return failed("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  bool registered = false;
  std::optional<std::wstring> friendlyName;
  if (portName) friendlyName = L"USB-SERIAL CH340 (" + *portName + L")";
  if (const char* step = testdevice::add(set.get(), cls, instanceID, portName, friendlyName, device, registered))
    return failed(step);
  if (!testdevice::setHardwareIDs(set.get(), device, hardwareID)) return failed("setting the hardware IDs");
  if (portName && (!testdevice::setDriverValue(set.get(), device, L"ProviderName", L"wch.cn") ||
                   !testdevice::setDriverValue(set.get(), device, L"DriverVersion", L"3.8.2023.2")))
    return failed("setting the driver's values");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc == 3 ? argv[1] : "";
  const bool driverless = verb.ends_with("-driverless");
  const std::string action = driverless ? verb.substr(0, verb.size() - std::strlen("-driverless")) : verb;
  if (argc != 3 || std::strncmp(argv[2], "COM", 3) != 0 || (action != "plug" && action != "unplug")) {
    std::fprintf(stderr, "usage: fake_adapter plug|unplug|plug-driverless|unplug-driverless COM<n>\n");
    return 2;
  }
  const std::string portName = argv[2];
  const std::wstring instanceID = wide("USB\\VID_1A86&PID_7523\\" +
                                       std::string(driverless ? "FAKEDRIVERLESS" : "FAKEADAPTER") + portName.substr(3));
  const GUID cls = driverless ? unknownClass : testdevice::portsClass();
  if (action == "plug") return plug(cls, instanceID, driverless ? std::nullopt : std::optional(wide(portName)));
  return testdevice::remove(cls, instanceID) ? 0 : failed("SetupDiRemoveDevice");
}
