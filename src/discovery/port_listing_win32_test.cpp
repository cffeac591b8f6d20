#include "discovery/port_listing.h"

#include <windows.h>
// The device setup headers need windows.h first.
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wide_text.h"
#include "testing/port_device_win32.h"

namespace {

// ---- The listing against devices registered in the system -----------------

std::wstring wide(const char* text) { return std::wstring(text, text + strlen(text)); }

// A device of the "Ports" class registered for the length of a test.
class RegisteredDevice {
public:
  RegisteredDevice(const std::wstring& instanceID, const std::optional<std::wstring>& portName,
                   const std::optional<std::wstring>& friendlyName)
      : set_(SetupDiCreateDeviceInfoList(&class_, nullptr)) {
    testdevice::remove(class_, instanceID);
    if (set_.valid())
      Complete =
          testdevice::add(set_.get(), class_, instanceID, portName, friendlyName, device_, registered_) == nullptr;
  }
  ~RegisteredDevice() {
    if (registered_) SetupDiRemoveDevice(set_.get(), &device_);
  }
  RegisteredDevice(const RegisteredDevice&) = delete;
  RegisteredDevice& operator=(const RegisteredDevice&) = delete;

  bool Complete = false;

private:
  const GUID class_ = testdevice::portsClass();
  DeviceInfoSet set_;
  SP_DEVINFO_DATA device_{};
  bool registered_ = false;
};

struct DeviceCase {
  const char* InstanceID;
  std::optional<std::wstring> PortName;
  std::optional<std::wstring> FriendlyName;
  // What the listing must report; nothing when it must skip the device.
  std::optional<SerialPortInfo> Listed;
};

SerialPortInfo port(const char* name, bool usb, const char* vendor, const char* product, const char* serial,
                    const char* productName) {
  return SerialPortInfo{name, usb, vendor, product, serial, productName, {}};
}

// Port names of a range of their own, so devices that other programs
// register do not disturb the checks.
const std::vector<DeviceCase>& deviceCases() {
  static const std::vector<DeviceCase> cases = {
      {"USB\\VID_1A86&PID_7523\\TESTSER9701", L"COM9701", L"Test adapter (COM9701)",
       port("COM9701", true, "1A86", "7523", "TESTSER9701", "Test adapter (COM9701)")},
      {"FTDIBUS\\VID_0403+PID_6001+FT9702A\\0000", L"COM9702", L"Test FTDI port (COM9702)",
       port("COM9702", true, "0403", "6001", "FT9702A", "Test FTDI port (COM9702)")},
      // No serial number in the ID, and no parent that could lend one.
      {"USB\\VID_1A86&PID_7523\\5&2D3B1A0&0&9703", L"COM9703", L"Test adapter (COM9703)",
       port("COM9703", true, "1A86", "7523", "", "Test adapter (COM9703)")},
      // Not USB, and without a friendly name.
      {"ACPI\\PNP0501\\9704", L"COM9704", std::nullopt, port("COM9704", false, "", "", "", "")},
      // Texts outside ASCII, one beyond the basic plane, arrive as UTF-8.
      {"USB\\VID_ABCD&PID_1234\\SN9705", L"COM9705", L"Port \u00fc \U0001F600 (COM9705)",
       port("COM9705", true, "ABCD", "1234", "SN9705", "Port \xC3\xBC \xF0\x9F\x98\x80 (COM9705)")},
      // A friendly name is read up to its first NUL.
      {"USB\\VID_1A86&PID_7523\\SN9706", L"COM9706", std::wstring(L"Front\0Back", 10),
       port("COM9706", true, "1A86", "7523", "SN9706", "Front")},
      // Skipped: no port name, a name that is not a COM port, a lower-case
      // "com", a name too short to be one.
      {"USB\\VID_1A86&PID_7523\\SN9707", std::nullopt, L"No name (COM9707)", std::nullopt},
      {"USB\\VID_1A86&PID_7523\\SN9708", L"LPT9708", L"Printer (LPT9708)", std::nullopt},
      {"USB\\VID_1A86&PID_7523\\SN9709", L"com9709", L"Lower case (com9709)", std::nullopt},
      {"USB\\VID_1A86&PID_7523\\SN9710", L"CO", L"Short (CO)", std::nullopt},
  };
  return cases;
}

TEST(PortListingWin32, ReportsRegisteredCOMPortsAndSkipsTheRest) {
  std::vector<std::unique_ptr<RegisteredDevice>> devices;
  for (const DeviceCase& c : deviceCases()) {
    devices.push_back(std::make_unique<RegisteredDevice>(wide(c.InstanceID), c.PortName, c.FriendlyName));
    ASSERT_TRUE(devices.back()->Complete) << c.InstanceID << ": error " << GetLastError();
  }

  auto listed = listSerialPorts();
  ASSERT_TRUE(listed) << listed.error().message();

  for (const DeviceCase& c : deviceCases()) {
    SCOPED_TRACE(c.InstanceID);
    if (c.Listed) {
      auto same = [&](const SerialPortInfo& p) { return p.PortName == c.Listed->PortName; };
      ASSERT_EQ(std::count_if(listed->begin(), listed->end(), same), 1);
      EXPECT_EQ(*std::find_if(listed->begin(), listed->end(), same), *c.Listed);
    } else {
      // Each skipped device has a friendly name of its own to look for.
      for (const SerialPortInfo& p : *listed) EXPECT_NE(p.ProductName, toUTF8(*c.FriendlyName));
    }
  }
}

}  // namespace
