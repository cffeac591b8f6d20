#include "discovery/adapter_diagnosis_win32.h"

#include <windows.h>
// The device setup headers need windows.h first.
#include <devpkey.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/serial_port.h"
#include "testing/port_device_win32.h"

namespace {

// Where a device without a driver stands: "Other devices" in Device Manager.
constexpr GUID unknownClass = {0x4d36e97e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A device registered for the length of a test, of the class and with the
// port name given, and whatever `complete` adds to it.
class RegisteredDevice {
public:
  using Completion = std::function<bool(HDEVINFO, SP_DEVINFO_DATA&)>;

  RegisteredDevice(const GUID& cls, const std::wstring& instanceID, const std::optional<std::wstring>& portName,
                   const Completion& complete)
      : class_(cls), set_(SetupDiCreateDeviceInfoList(&class_, nullptr)) {
    testdevice::remove(class_, instanceID);
    if (!set_.valid()) return;
    Complete =
        testdevice::add(set_.get(), class_, instanceID, portName, std::nullopt, device_, registered_) == nullptr &&
        complete(set_.get(), device_);
  }
  ~RegisteredDevice() {
    if (registered_) SetupDiRemoveDevice(set_.get(), &device_);
  }
  RegisteredDevice(const RegisteredDevice&) = delete;
  RegisteredDevice& operator=(const RegisteredDevice&) = delete;

  bool Complete = false;

private:
  GUID class_;
  DeviceInfoSet set_;
  SP_DEVINFO_DATA device_{};
  bool registered_ = false;
};

RegisteredDevice::Completion hardwareIDs(const wchar_t* vendorProduct) {
  return [=](HDEVINFO set, SP_DEVINFO_DATA& device) { return testdevice::setHardwareIDs(set, device, vendorProduct); };
}

bool nothingMore(HDEVINFO, SP_DEVINFO_DATA&) { return true; }

// The adapter is known by its hardware IDs, in any setup class; it has a
// COM port when it is in the Ports class with a port name.
TEST(AdapterDevicesWin32, FindsTheAdapterByItsHardwareIDs) {
  struct Case {
    const char* InstanceID;
    bool InPorts;
    std::optional<std::wstring> PortName;
    RegisteredDevice::Completion Complete;
    // Whether the diagnosis must see it, and with a COM port.
    bool Seen;
    bool HasCOMPort;
  };
  const GUID ports = testdevice::portsClass();
  const std::vector<Case> cases = {
      {"USB\\VID_1A86&PID_7523\\DIAG9781", false, std::nullopt, hardwareIDs(L"USB\\VID_1A86&PID_7523"), true, false},
      {"USB\\VID_1A86&PID_7523\\DIAG9782", true, L"COM9782", hardwareIDs(L"USB\\VID_1A86&PID_7523"), true, true},
      {"USB\\VID_1A86&PID_7523\\DIAG9783", true, std::nullopt, hardwareIDs(L"USB\\VID_1A86&PID_7523"), true, false},
      // A port name outside the Ports class is no COM port.
      {"USB\\VID_1A86&PID_7523\\DIAG9784", false, L"COM9784", hardwareIDs(L"USB\\VID_1A86&PID_7523"), true, false},
      // Another vendor's adapter, and a device that has the adapter's IDs
      // in its instance ID alone.
      {"USB\\VID_0403&PID_6001\\DIAG9785", false, std::nullopt, hardwareIDs(L"USB\\VID_0403&PID_6001"), false, false},
      {"USB\\VID_1A86&PID_7523\\DIAG9786", false, std::nullopt, nothingMore, false, false},
  };
  std::vector<std::unique_ptr<RegisteredDevice>> devices;
  for (const Case& c : cases) {
    const std::string id = c.InstanceID;
    devices.push_back(std::make_unique<RegisteredDevice>(c.InPorts ? ports : unknownClass,
                                                         std::wstring(id.begin(), id.end()), c.PortName, c.Complete));
    ASSERT_TRUE(devices.back()->Complete) << c.InstanceID << ": error " << GetLastError();
  }

  const std::vector<AdapterDeviceState> found = adapterDevices();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.InstanceID);
    const auto it = std::find_if(found.begin(), found.end(),
                                 [&](const AdapterDeviceState& d) { return d.InstanceID == c.InstanceID; });
    ASSERT_EQ(it != found.end(), c.Seen);
    if (c.Seen) {
      EXPECT_EQ(it->HasCOMPort, c.HasCOMPort);
    }
  }
}

// The provider and the version come from the property store, or else from
// the driver's key.
TEST(PortDriverWin32, NamesTheDriverOfThePort) {
  const GUID ports = testdevice::portsClass();
  RegisteredDevice stored(ports, L"USB\\VID_1A86&PID_7523\\DIAG9787", L"COM9787",
                          [](HDEVINFO set, SP_DEVINFO_DATA& device) {
                            return testdevice::setTextProperty(set, device, DEVPKEY_Device_DriverProvider, L"wch.cn") &&
                                   testdevice::setDriverValue(set, device, L"DriverVersion", L"3.8.2023.2");
                          });
  RegisteredDevice inKey(ports, L"USB\\VID_1A86&PID_7523\\DIAG9788", L"COM9788",
                         [](HDEVINFO set, SP_DEVINFO_DATA& device) {
                           return testdevice::setDriverValue(set, device, L"ProviderName", L"Provider \u00fc") &&
                                  testdevice::setDriverValue(set, device, L"DriverVersion", L"3.5.2019.1");
                         });
  RegisteredDevice none(ports, L"USB\\VID_1A86&PID_7523\\DIAG9789", L"COM9789", nothingMore);
  ASSERT_TRUE(stored.Complete && inKey.Complete && none.Complete) << "error " << GetLastError();

  const PortDriver fromStore = portDriver("COM9787");
  EXPECT_EQ(fromStore.Provider, "wch.cn");
  EXPECT_EQ(fromStore.Version, "3.8.2023.2");
  const PortDriver fromKey = portDriver("COM9788");
  EXPECT_EQ(fromKey.Provider, "Provider \xC3\xBC");
  EXPECT_EQ(fromKey.Version, "3.5.2019.1");
  for (const char* port : {"COM9789", "COM9790"}) {
    const PortDriver unknown = portDriver(port);
    EXPECT_EQ(unknown.Provider, "") << port;
    EXPECT_EQ(unknown.Version, "") << port;
  }
}

// A port that refuses its line settings still fails with "Invalid serial
// port" alone; the warning beside it tells the rest. NUL is no serial line.
TEST(LineRefusalWin32, RefusedSettingsAreExplained) {
  auto opened = openSerialPort("NUL", LineSettings{});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "Invalid serial port");
  const std::string why = explainOpenFailure("NUL", opened.error());
  EXPECT_TRUE(why.starts_with("NUL refused its line settings (")) << why;
  EXPECT_TRUE(
      why.ends_with("); its driver: unknown. Some versions of this adapter's driver fail so on a second open: "
                    "plug the adapter in again, or install another version of its driver"))
      << why;

  EXPECT_EQ(explainOpenFailure("COM9790", serialPortError(SerialPortErrorCode::NotFound)), "");
  EXPECT_EQ(explainOpenFailure("COM9790", serialPortError(SerialPortErrorCode::Busy)), "");
}

}  // namespace
