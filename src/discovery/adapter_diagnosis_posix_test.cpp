#include "discovery/adapter_diagnosis_posix.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "port/serial_port.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// One USB device of a fixture: where it is plugged, its IDs, and the driver
// of each of its interfaces ("" for none).
struct Device {
  const char* Location;
  const char* Vendor;
  const char* Product;
  std::vector<const char*> Drivers;
};

// A sysfs tree laid out like the kernel's: each device a folder of the
// device tree with its interfaces inside, linked from bus/usb/devices, and
// a bound interface's `driver` a link into bus/usb/drivers.
void makeTree(const fs::path& root, const std::vector<Device>& devices) {
  const fs::path hub = root / "devices/pci0000:00/0000:00:14.0/usb1";
  const fs::path bus = root / "bus/usb/devices";
  fs::create_directories(bus);
  for (const Device& d : devices) {
    const fs::path dir = hub / d.Location;
    fs::create_directories(dir);
    std::ofstream(dir / "idVendor") << d.Vendor << "\n";
    std::ofstream(dir / "idProduct") << d.Product << "\n";
    fs::create_directory_symlink(fs::relative(dir, bus), bus / d.Location);
    for (size_t n = 0; n < d.Drivers.size(); ++n) {
      const std::string name = std::string(d.Location) + ":1." + std::to_string(n);
      fs::create_directories(dir / name);
      fs::create_directory_symlink(fs::relative(dir / name, bus), bus / name);
      if (*d.Drivers[n] == '\0') continue;
      const fs::path driver = root / "bus/usb/drivers" / d.Drivers[n];
      fs::create_directories(driver);
      fs::create_directory_symlink(fs::relative(driver, dir / name), dir / name / "driver");
    }
  }
}

TEST(AdapterDiagnosisPosix, ReadsTheAdaptersOfTheUSBTree) {
  struct Case {
    const char* Name;
    std::vector<Device> Devices;
    std::vector<USBAdapterState> Adapters;
  };
  const std::vector<Case> cases = {
      {"no adapter", {{"1-1", "0403", "6001", {"ftdi_sio"}}}, {}},
      {"healthy", {{"1-1.2", "1a86", "7523", {"ch341"}}}, {{"1-1.2", {{"1-1.2:1.0", "ch341"}}}}},
      {"no driver", {{"1-1.2", "1a86", "7523", {""}}}, {{"1-1.2", {{"1-1.2:1.0", ""}}}}},
      {"claimed through usbfs", {{"1-1.2", "1a86", "7523", {"usbfs"}}}, {{"1-1.2", {{"1-1.2:1.0", "usbfs"}}}}},
      // IDs as some kernels write them, in capitals.
      {"another driver", {{"3-2", "1A86", "7523", {"usb-storage"}}}, {{"3-2", {{"3-2:1.0", "usb-storage"}}}}},
      {"two adapters and another device, by location",
       {{"1-3", "1a86", "7523", {"usbfs"}}, {"1-1", "1a86", "7523", {"ch341", ""}}, {"1-2", "1a86", "7522", {""}}},
       {{"1-1", {{"1-1:1.0", "ch341"}, {"1-1:1.1", ""}}}, {"1-3", {{"1-3:1.0", "usbfs"}}}}},
  };
  for (const Case& c : cases) {
    TempFolder sys("provision-sysfs-");
    makeTree(sys.Path, c.Devices);
    EXPECT_EQ(usbAdaptersUnder(sys.string()), c.Adapters) << c.Name;
  }
}

TEST(AdapterDiagnosisPosix, SaysNothingWithoutAUSBBus) {
  TempFolder sys("provision-sysfs-");
  EXPECT_EQ(diagnoseAdapterUnder(sys.string()), "");
}

TEST(AdapterDiagnosisPosix, TellsTheProblemFromTheTree) {
  TempFolder sys("provision-sysfs-");
  makeTree(sys.Path, {{"1-1.2", "1a86", "7523", {""}}});
  EXPECT_EQ(diagnoseAdapterUnder(sys.string()),
            "The adapter 1A86:7523 at USB 1-1.2 has no driver: load it with \"sudo modprobe ch341\" (under WSL, use "
            "a kernel that has the ch341 driver)");
}

TEST(AdapterDiagnosisPosix, ExplainsOnlyAPermissionDenied) {
  const std::string denied =
      "No permission to open /nonexistent/ttyUSB0: install the package's udev rule and plug the adapter in again, or "
      "join the dialout group (\"sudo usermod -aG dialout $USER\") and log in again";
  EXPECT_EQ(explainOpenFailure("/nonexistent/ttyUSB0", systemError(EACCES)), denied);
  EXPECT_EQ(explainOpenFailure("/nonexistent/ttyUSB0", systemError(EPERM)), denied);
  EXPECT_EQ(explainOpenFailure("/nonexistent/ttyUSB0", systemError(EIO)), "");
  EXPECT_EQ(explainOpenFailure("/nonexistent/ttyUSB0", serialPortError(SerialPortErrorCode::Busy)), "");
}

// A named group with a member list without `user`, and not one of this
// process's; nothing when the system has none.
std::optional<std::pair<gid_t, std::string>> foreignGroup(const char* user) {
  std::optional<std::pair<gid_t, std::string>> found;
  ::setgrent();
  while (const group* g = ::getgrent()) {
    if (g->gr_gid == 0 || g->gr_gid == ::getegid()) continue;
    bool listed = false;
    for (char** m = g->gr_mem; *m; ++m) listed = listed || std::string_view(*m) == user;
    std::vector<gid_t> own(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    own.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(own.size()), own.data()), 0)));
    if (listed || std::find(own.begin(), own.end(), g->gr_gid) != own.end()) continue;
    found = std::make_pair(g->gr_gid, std::string(g->gr_name));
    break;
  }
  ::endgrent();
  return found;
}

// The node's group by name, and whether the process and the user are in it;
// root's group names none that a user could join.
TEST(AdapterDiagnosisPosix, ReadsTheNodesGroup) {
  TempFolder folder;
  const fs::path node = folder / "ttyUSB0";
  std::ofstream(node).close();
  EXPECT_EQ(nodeAccess((folder / "missing").string()).Group, "");

  ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
  NodeAccess access = nodeAccess(node.string());
  const group* own = ::getgrgid(::getegid());
  if (::getegid() == 0 || !own) {
    EXPECT_EQ(access.Group, "");
    EXPECT_FALSE(access.ProcessInGroup);
  } else {
    EXPECT_EQ(access.Group, own->gr_name);
    EXPECT_TRUE(access.ProcessInGroup);
  }

  // Only root may give a file to a group it is not in.
  const passwd* me = ::getpwuid(::getuid());
  const auto other = me ? foreignGroup(me->pw_name) : std::nullopt;
  if (::geteuid() != 0 || !other) GTEST_SKIP() << "no group to give the node to";
  ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), other->first), 0);
  access = nodeAccess(node.string());
  EXPECT_EQ(access.Group, other->second);
  EXPECT_FALSE(access.ProcessInGroup);
  EXPECT_EQ(access.UserInGroup, me->pw_gid == other->first);
}

}  // namespace
