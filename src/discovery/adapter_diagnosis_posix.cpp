/*
 * Looks through a sysfs tree for USB devices with the adapter's IDs, notes which driver holds each
 * of their interfaces, and hands that list to diagnoseUSBAdapters for the text. A second path
 * starts at a port that would not open: the owner group of its node is compared with the groups of
 * the process and of the user, and explainPermissionDenied words the result. Nothing is kept
 * between calls, so each one reads the system afresh. What cannot be read shows up as an empty or
 * shorter result, not as an error.
 */
#include "discovery/adapter_diagnosis_posix.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "discovery/adapter.h"
#include "platform/file.h"

// sysfs shows every USB device as bus/usb/devices/<location>, a link into
// the device tree, with its IDs as attributes. Its interfaces, named
// <location>:<configuration>.<number>, are folders of the device, each with
// a `driver` link while a driver is bound to it.

namespace fs = std::filesystem;

namespace {

// A file holding "1A86" and a newline gives "1a86". An unreadable attribute gives the same empty
// text as an empty one.
std::string attribute(const fs::path& path) {
  auto read = readWholeFile(path.string(), 64 * 1024);
  if (!read) return {};
  std::string value = std::move(*read);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  std::transform(value.begin(), value.end(), value.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return value;
}

// The link is read, not followed, and the last part of its target is the name: a target ending in
// drivers/ch341 gives "ch341". Without a driver there is no link, so the read fails and the name
// stays empty.
std::string driverName(const fs::path& interface) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(interface / "driver", ec);
  return ec ? std::string() : target.filename().string();
}

std::vector<USBInterfaceState> interfacesOf(const fs::path& device, const std::string& location) {
  std::vector<USBInterfaceState> interfaces;
  std::error_code ec;
  for (fs::directory_iterator it(device, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The colon keeps out devices plugged in below this one: for "1-1" it accepts "1-1:1.0" but
    // not the folder "1-1.2".
    if (name.starts_with(location + ":")) interfaces.push_back({name, driverName(it->path())});
  }
  // A directory is listed in no fixed order, so sorting keeps the result the same from one look to
  // the next.
  std::sort(interfaces.begin(), interfaces.end(),
            [](const USBInterfaceState& a, const USBInterfaceState& b) { return a.Name < b.Name; });
  return interfaces;
}

// Whether `gid` is among the groups of this process.
bool processHasGroup(gid_t gid) {
  // POSIX lets getgroups leave out the effective group, so it is checked on its own.
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int filled = ::getgroups(count, groups.data());
  return filled > 0 && std::find(groups.begin(), groups.begin() + filled, gid) != groups.begin() + filled;
}

}  // namespace

std::vector<USBAdapterState> usbAdaptersUnder(const std::string& sysRoot) {
  std::vector<USBAdapterState> adapters;
  std::error_code ec;
  // A missing tree sets `ec` at once, which ends the loop with an empty list.
  for (fs::directory_iterator it(fs::path(sysRoot) / "bus" / "usb" / "devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string location = it->path().filename().string();
    if (location.find(':') != std::string::npos) continue;  // an interface
    if (!sameUSBID(attribute(it->path() / "idVendor"), deviceAdapter.VendorID) ||
        !sameUSBID(attribute(it->path() / "idProduct"), deviceAdapter.ProductID))
      continue;
    adapters.push_back({location, interfacesOf(it->path(), location)});
  }
  std::sort(adapters.begin(), adapters.end(),
            [](const USBAdapterState& a, const USBAdapterState& b) { return a.Location < b.Location; });
  return adapters;
}

std::string diagnoseAdapterUnder(const std::string& sysRoot) { return diagnoseUSBAdapters(usbAdaptersUnder(sysRoot)); }

std::string diagnoseAdapter() { return diagnoseAdapterUnder("/sys"); }

NodeAccess nodeAccess(const std::string& path) {
  NodeAccess access;
  struct stat node {};
  // A node given to root's group alone names no group that a user could
  // join.
  if (::stat(path.c_str(), &node) != 0 || node.st_gid == 0) return access;
  // This size is only a first guess, and sysconf may give -1. The loop below doubles the buffer
  // until the entry fits.
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  group entry{};
  group* found = nullptr;
  while (::getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!found) return access;
  access.Group = found->gr_name;
  access.ProcessInGroup = processHasGroup(node.st_gid);

  size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // `found` still points into the first buffer, and its member list is read below, so the user's
  // entry needs a buffer of its own.
  std::vector<char> userBuffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd user{};
  passwd* me = nullptr;
  while (::getpwuid_r(::getuid(), &user, userBuffer.data(), userBuffer.size(), &me) == ERANGE)
    userBuffer.resize(userBuffer.size() * 2);
  if (!me) return access;
  // A user's primary group is usually not repeated in the group's member list, so both are looked
  // at. This follows the group database as it is now, while a running process keeps the groups it
  // was given at login; the two answers can therefore differ.
  access.UserInGroup = me->pw_gid == node.st_gid;
  for (char** member = found->gr_mem; member && *member && !access.UserInGroup; ++member)
    access.UserInGroup = std::string_view(*member) == me->pw_name;
  return access;
}

std::string explainOpenFailure(std::string_view port, const Error& error) {
  if (error.Code != std::errc::permission_denied && error.Code != std::errc::operation_not_permitted) return {};
  return explainPermissionDenied(port, nodeAccess(std::string(port)));
}

std::optional<std::chrono::milliseconds> portNodeAge(std::string_view port) {
  struct stat node {};
  if (::stat(std::string(port).c_str(), &node) != 0) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanosecond part may be negative and then corrects the seconds: from 10.9 s to 12.1 s gives
  // 2000 - 800 = 1200 ms. The status change time also moves when the node's owner or mode is
  // changed.
  const int64_t ms = (static_cast<int64_t>(now.tv_sec) - node.st_ctim.tv_sec) * 1000 +
                     (now.tv_nsec - node.st_ctim.tv_nsec) / 1'000'000;
  return std::chrono::milliseconds(ms);
}
