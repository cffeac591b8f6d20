/*
 * Checks the texts that the diagnosis functions build from plain state values, so no adapter,
 * device tree or port is needed. Each test runs a table of cases through one function and compares
 * the whole text, which means that a change of wording or punctuation there has to be made here
 * too. The first two tests cover adapters as Linux and Windows report them, the last two a port
 * that was found but could not be opened or set up.
 */
#include "discovery/adapter_diagnosis.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// Names the interfaces as sysfs does, all in configuration 1 and counted from 0: "2-1" with
// {"ch341", ""} gives 2-1:1.0 held by ch341 and 2-1:1.1 with no driver.
USBAdapterState usbAdapter(const char* location, std::vector<const char*> drivers) {
  USBAdapterState adapter{location, {}};
  int n = 0;
  for (const char* d : drivers) adapter.Interfaces.push_back({std::string(location) + ":1." + std::to_string(n++), d});
  return adapter;
}

// Follows directly on the adapter's location in the expected texts, hence the leading space.
const std::string noDriver =
    " has no driver: load it with \"sudo modprobe ch341\" (under WSL, use a kernel that has the ch341 driver)";
// Expected for the drivers usbfs and brltty alone; the usbserial_generic case ends without this
// hint.
const std::string brltty =
    " (on Ubuntu 22.04 and its derivatives, brltty: \"sudo apt remove brltty\", then plug the adapter in again)";

// One adapter is described in full, the first with a problem in list order, and the others with a
// problem are only counted. With 1-1 and 1-3 faulty and 1-2 healthy, the text is about 1-1 and
// ends with "1 more adapter": the healthy one does not count. One unbound interface is enough to
// make an adapter faulty, even when an earlier interface has ch341.
TEST(AdapterDiagnosis, TellsTheFirstLinuxAdapterWithAProblem) {
  struct Case {
    const char* Name;
    std::vector<USBAdapterState> Adapters;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {"no adapter", {}, ""},
      {"healthy", {usbAdapter("1-1.2", {"ch341"})}, ""},
      // No configuration chosen yet, so no interface to bind.
      {"no interfaces", {usbAdapter("1-1.2", {})}, ""},
      {"no driver", {usbAdapter("1-1.2", {""})}, "The adapter 1A86:7523 at USB 1-1.2" + noDriver},
      {"claimed through usbfs",
       {usbAdapter("1-1.2", {"usbfs"})},
       "The adapter 1A86:7523 at USB 1-1.2 is held by the driver usbfs, not ch341: another program has claimed it" +
           brltty},
      {"claimed by brltty's own driver",
       {usbAdapter("3-4", {"brltty"})},
       "The adapter 1A86:7523 at USB 3-4 is held by the driver brltty, not ch341: another program has claimed it" +
           brltty},
      {"bound to another driver",
       {usbAdapter("1-1.2", {"usbserial_generic"})},
       "The adapter 1A86:7523 at USB 1-1.2 is held by the driver usbserial_generic, not ch341: another program has "
       "claimed it"},
      {"a later interface without a driver",
       {usbAdapter("2-1", {"ch341", ""})},
       "The adapter 1A86:7523 at USB 2-1" + noDriver},
      {"the healthy one is passed over",
       {usbAdapter("1-1", {"ch341"}), usbAdapter("1-2", {""})},
       "The adapter 1A86:7523 at USB 1-2" + noDriver},
      {"two with problems",
       {usbAdapter("1-1", {""}), usbAdapter("1-2", {"ch341"}), usbAdapter("1-3", {"usbfs"})},
       "The adapter 1A86:7523 at USB 1-1" + noDriver + " (and 1 more adapter with a problem)"},
      {"three with problems",
       {usbAdapter("1-1", {"usbfs"}), usbAdapter("1-2", {""}), usbAdapter("1-3", {""})},
       "The adapter 1A86:7523 at USB 1-1 is held by the driver usbfs, not ch341: another program has claimed it" +
           brltty + " (and 2 more adapters with a problem)"},
  };
  // EXPECT_EQ goes on after a failure, so the case's name is what tells which rows failed.
  for (const Case& c : cases) EXPECT_EQ(diagnoseUSBAdapters(c.Adapters), c.Text) << c.Name;
}

// Having a COM port decides whether a device is spoken of at all; the problem code only picks the
// cause and the advice. So {"A", true, 10} gives no text, while {"A", false, 10} is told as a
// failed start.
TEST(AdapterDiagnosis, TellsTheFirstWindowsAdapterWithoutACOMPort) {
  // The subject carries the adapter's IDs and not the instance ID, so devices "A" and "B" are
  // expected to give the same subject.
  const std::string subject = "The adapter USB\\VID_1A86&PID_7523 has no COM port";
  const std::string install =
      "install the CH340 driver (Windows Update, or the chip maker's driver package), then plug the adapter in again";
  // Put before and between faulty devices below, to show that it is neither described nor counted.
  const AdapterDeviceState working{"USB\\VID_1A86&PID_7523\\5&1", true, std::nullopt};
  struct Case {
    const char* Name;
    std::vector<AdapterDeviceState> Devices;
    std::string Text;
  };
  // Codes 28 and 10 have advice of their own, and 43 stands for the codes that only point to
  // Device Manager. Without a code the text names no cause and goes straight to installing the
  // driver.
  const std::vector<Case> cases = {
      {"no adapter", {}, ""},
      {"working", {working}, ""},
      // A port that the system reports a problem of is not this text's
      // business: the open tells of it.
      {"working port with a problem", {{"A", true, 10}}, ""},
      {"driver not installed",
       {{"A", false, 28}},
       subject + ": its driver is not installed (Device Manager: Code 28): " + install},
      {"failed to start",
       {{"A", false, 10}},
       subject + ": it failed to start (Device Manager: Code 10): plug the adapter in again, or reinstall its driver"},
      {"another problem",
       {{"A", false, 43}},
       subject + " (Device Manager: Code 43): see the adapter in Device Manager"},
      {"no problem, but no port either", {{"A", false, std::nullopt}}, subject + ": " + install},
      {"the working one is passed over",
       {working, {"B", false, 10}},
       subject + ": it failed to start (Device Manager: Code 10): plug the adapter in again, or reinstall its driver"},
      {"two without a port",
       {{"A", false, 28}, working, {"B", false, std::nullopt}},
       subject + ": its driver is not installed (Device Manager: Code 28): " + install +
           " (and 1 more adapter with a problem)"},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnoseAdapterDevices(c.Devices), c.Text) << c.Name;
}

// The two membership flags choose the advice. With neither set, the user is told to join the
// group; with only the user in it, to log in again; with both set, joining would not help, so the
// udev rule alone is left.
TEST(AdapterDiagnosis, PermissionDeniedSaysWhatWouldHelp) {
  const std::string rule = "install the package's udev rule and plug the adapter in again";
  // Has dialout written in, which also serves the case where the node's group is unknown. The uucp
  // case has to spell out its own ending.
  const std::string join = ", or join the dialout group (\"sudo usermod -aG dialout $USER\") and log in again";
  struct Case {
    const char* Name;
    const char* Group;
    bool ProcessInGroup;
    bool UserInGroup;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {"nothing known of the node", "", false, false, "No permission to open /dev/ttyUSB0: " + rule + join},
      {"not in the node's group", "dialout", false, false, "No permission to open /dev/ttyUSB0: " + rule + join},
      {"the node's group is another", "uucp", false, false,
       "No permission to open /dev/ttyUSB0: " + rule +
           ", or join the uucp group (\"sudo usermod -aG uucp $USER\") and log in again"},
      {"joined, but not yet logged in again", "dialout", false, true,
       "No permission to open /dev/ttyUSB0: you have joined its group dialout, but that takes effect at the next "
       "login: log in again, or " +
           rule},
      {"in the group already", "dialout", true, true,
       "No permission to open /dev/ttyUSB0, though this program is in its group dialout: " + rule},
  };
  for (const Case& c : cases)
    EXPECT_EQ(explainPermissionDenied("/dev/ttyUSB0", {c.Group, c.ProcessInGroup, c.UserInGroup}), c.Text) << c.Name;
}

// A missing provider or version is replaced by "unknown" in its own place, but when both are
// missing the word appears once, not twice.
TEST(AdapterDiagnosis, LineRefusalNamesTheDriver) {
  const std::string advice =
      ". Some versions of this adapter's driver fail so on a second open: plug the adapter in again, or install "
      "another version of its driver";
  // The system's message keeps its own full stop, which is why one stands before the closing
  // bracket.
  const std::string refused =
      "COM5 refused its line settings (system error 31: A device attached to the system is not functioning.); its "
      "driver: ";
  struct Case {
    const char* Provider;
    const char* Version;
    std::string Driver;
  };
  const std::vector<Case> cases = {
      {"wch.cn", "3.8.2023.2", "wch.cn 3.8.2023.2"},
      {"", "", "unknown"},
      {"wch.cn", "", "wch.cn unknown"},
      {"", "3.8.2023.2", "unknown 3.8.2023.2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        explainLineRefusal("COM5", 31, "A device attached to the system is not functioning.", c.Provider, c.Version),
        refused + c.Driver + advice);
  // A driver may fail the settings without setting the system's error.
  EXPECT_EQ(explainLineRefusal("COM5", 0, "The operation completed successfully.", "wch.cn", "3.8.2023.2"),
            "COM5 refused its line settings (the system gave no error code); its driver: wch.cn 3.8.2023.2" + advice);
}

}  // namespace
