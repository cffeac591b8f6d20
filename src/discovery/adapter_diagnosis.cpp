#include "discovery/adapter_diagnosis.h"

#include "discovery/adapter.h"

namespace {

// Said after the first problem when other adapters have one too.
std::string moreWithProblems(size_t more) {
  if (more == 0) return {};
  return " (and " + std::to_string(more) + (more == 1 ? " more adapter" : " more adapters") + " with a problem)";
}

// What is wrong with one Linux adapter; empty when nothing is. An interface
// bound to the serial driver is fine even before its terminal shows: the
// driver is still making it.
std::string usbAdapterProblem(const USBAdapterState& adapter) {
  const std::string subject = "The adapter " + usbID() + " at USB " + adapter.Location;
  const std::string driver(deviceAdapter.LinuxDriver);
  for (const USBInterfaceState& i : adapter.Interfaces) {
    if (i.Driver.empty())
      return subject + " has no driver: load it with \"sudo modprobe " + driver +
             "\" (under WSL, use a kernel that has the " + driver + " driver)";
    if (i.Driver == driver) continue;
    std::string text =
        subject + " is held by the driver " + i.Driver + ", not " + driver + ": another program has claimed it";
    // A program claims an interface through usbfs; the braille display
    // service of Ubuntu 22.04 does so for this adapter's ID.
    if (i.Driver == "usbfs" || i.Driver == "brltty")
      text +=
          " (on Ubuntu 22.04 and its derivatives, brltty: \"sudo apt remove brltty\", then plug the adapter in "
          "again)";
    return text;
  }
  return {};
}

std::string adapterDeviceProblem(const AdapterDeviceState& device) {
  if (device.HasCOMPort) return {};
  const std::string subject = "The adapter " + hardwareID() + " has no COM port";
  const std::string install = "install the " + std::string(deviceAdapter.Chip) +
                              " driver (Windows Update, or the chip maker's driver package), then plug the adapter "
                              "in again";
  if (!device.ProblemCode) return subject + ": " + install;
  switch (*device.ProblemCode) {
    case 28:  // CM_PROB_FAILED_INSTALL
      return subject + ": its driver is not installed (Device Manager: Code 28): " + install;
    case 10:  // CM_PROB_FAILED_START
      return subject +
             ": it failed to start (Device Manager: Code 10): plug the adapter in again, or reinstall its "
             "driver";
  }
  return subject + " (Device Manager: Code " + std::to_string(*device.ProblemCode) +
         "): see the adapter in Device Manager";
}

// The first problem that `problem` finds among `items`, and the count of
// the others that have one.
template <class Item, class Problem>
std::string firstProblem(const std::vector<Item>& items, Problem problem) {
  std::string first;
  size_t more = 0;
  for (const Item& item : items) {
    std::string text = problem(item);
    if (text.empty()) continue;
    if (first.empty())
      first = std::move(text);
    else
      ++more;
  }
  if (first.empty()) return {};
  return first + moreWithProblems(more);
}

}  // namespace

std::string diagnoseUSBAdapters(const std::vector<USBAdapterState>& adapters) {
  return firstProblem(adapters, usbAdapterProblem);
}

std::string diagnoseAdapterDevices(const std::vector<AdapterDeviceState>& devices) {
  return firstProblem(devices, adapterDeviceProblem);
}

std::string explainPermissionDenied(std::string_view port, const NodeAccess& access) {
  const std::string subject = "No permission to open " + std::string(port);
  const std::string group = access.Group.empty() ? "dialout" : access.Group;
  const std::string rule = "install the package's udev rule and plug the adapter in again";
  // The group gives no access to this node, or something else refuses it:
  // joining the group again would not help.
  if (access.ProcessInGroup) return subject + ", though this program is in its group " + group + ": " + rule;
  if (access.UserInGroup)
    return subject + ": you have joined its group " + group + ", but that takes effect at the next login: log in " +
           "again, or " + rule;
  return subject + ": " + rule + ", or join the " + group + " group (\"sudo usermod -aG " + group +
         " $USER\") and log in again";
}

std::string explainLineRefusal(std::string_view port, uint32_t code, std::string_view codeText,
                               std::string_view provider, std::string_view version) {
  std::string driver;
  if (provider.empty() && version.empty())
    driver = "unknown";
  else
    driver =
        std::string(provider.empty() ? "unknown" : provider) + " " + std::string(version.empty() ? "unknown" : version);
  // A driver may fail the settings without setting the system's error.
  const std::string why = code == 0 ? "the system gave no error code"
                                    : "system error " + std::to_string(code) + ": " + std::string(codeText);
  return std::string(port) + " refused its line settings (" + why + "); its driver: " + driver +
         ". Some versions of this adapter's driver fail so on a second open: plug the adapter in again, or install "
         "another version of its driver";
}
