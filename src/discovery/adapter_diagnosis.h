#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// What the system knows of the adapter below its serial ports: why it shows
// no port, or why its port cannot be opened. Each text is one line for the
// technician: what is wrong, and what to do.

// Empty when the adapter is not there at all, or nothing is known to be
// wrong with it.
std::string diagnoseAdapter();

// Empty when the error says all there is to say.
std::string explainOpenFailure(std::string_view port, const Error& error);

// How long ago the port's device node was made or changed (its access
// rights among it), where the system keeps that.
std::optional<std::chrono::milliseconds> portNodeAge(std::string_view port);

// ---- The decisions, from what the system showed ---------------------------
// The platform files gather these snapshots and hand them to the functions
// below, which tests drive with tables.

// Linux: one USB interface of an adapter's device.
struct USBInterfaceState {
  std::string Name;    // as sysfs names it, "1-1.2:1.0"
  std::string Driver;  // the bound driver's name; empty when none is bound
  bool operator==(const USBInterfaceState&) const = default;
};

// Linux: one USB device with the adapter's IDs.
struct USBAdapterState {
  std::string Location;  // the sysfs device name, "1-1.2"
  std::vector<USBInterfaceState> Interfaces;
  bool operator==(const USBAdapterState&) const = default;
};

// What is wrong with the first adapter that has a problem, and how many
// more have one; empty when none has.
std::string diagnoseUSBAdapters(const std::vector<USBAdapterState>& adapters);

// Windows: one present device whose hardware IDs are the adapter's.
struct AdapterDeviceState {
  std::string InstanceID;
  // In the Ports class with a COM port name: the adapter works as a port.
  bool HasCOMPort = false;
  // The Device Manager code of its problem; nothing when it shows none.
  std::optional<uint32_t> ProblemCode;
  bool operator==(const AdapterDeviceState&) const = default;
};

// Why the first adapter without a COM port has none, and how many more lack
// one; empty when each has its port.
std::string diagnoseAdapterDevices(const std::vector<AdapterDeviceState>& devices);

// Linux: what the system tells of a port's node and of this process, when
// the node could not be opened for want of permission.
struct NodeAccess {
  // The node's group by name; empty when it is root's or has no name.
  std::string Group;
  // The process has that group now.
  bool ProcessInGroup = false;
  // The user is listed as a member, whether or not this process has it yet:
  // a membership takes effect at the next login.
  bool UserInGroup = false;
};

std::string explainPermissionDenied(std::string_view port, const NodeAccess& access);

// Windows: the port refused its line settings with the system's `code`;
// `provider` and `version` are its driver's, empty when unknown.
std::string explainLineRefusal(std::string_view port, uint32_t code, std::string_view codeText,
                               std::string_view provider, std::string_view version);
