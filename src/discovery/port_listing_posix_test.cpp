#include "discovery/port_listing_posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A small sysfs tree laid out like the kernel's: class/tty entries are
// links into devices/, each with a `device` link to its hardware.
struct Sysfs : testing::Test {
  void SetUp() override { fs::create_directories(root / "class" / "tty"); }

  void file(const fs::path& path, const std::string& content) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << content;
  }
  // A link at `from` pointing at `to`, both relative to the root, written as
  // a relative link like the kernel's.
  void link(const fs::path& from, const fs::path& to) {
    fs::create_directories((root / from).parent_path());
    fs::create_directories(root / to);
    fs::create_symlink(fs::relative(root / to, (root / from).parent_path()), root / from);
  }
  void usbDevice(const fs::path& dir, const char* vid, const char* pid, const char* product, const char* serial) {
    file(dir / "idVendor", std::string(vid) + "\n");
    file(dir / "idProduct", std::string(pid) + "\n");
    if (product) file(dir / "product", std::string(product) + "\n");
    if (serial) file(dir / "serial", std::string(serial) + "\n");
  }
  // A terminal `name` whose class directory lies at `ttyDir` and whose
  // device is `device`, bound to `driver` when given.
  void terminal(const std::string& name, const fs::path& ttyDir, const fs::path& device, const char* driver) {
    link(fs::path("class/tty") / name, ttyDir);
    link(ttyDir / "device", device);
    if (driver) link(device / "driver", fs::path("bus/drivers") / driver);
  }
  std::vector<SerialPortInfo> list() {
    auto ports = listSerialPortsUnder(root.string(), "/dev");
    EXPECT_TRUE(ports.has_value()) << (ports ? "" : ports.error().message());
    return ports.value_or(std::vector<SerialPortInfo>{});
  }

  const TempFolder folder{"provision-sysfs-"};
  const fs::path root = folder.Path;
};

const fs::path usb = "devices/pci0000:00/0000:00:14.0/usb1";

TEST_F(Sysfs, ListsHardwareTerminalsByName) {
  usbDevice(usb, "1d6b", "0002", "xHCI Host Controller", "0000:00:14.0");
  // The device's adapter: no serial number, as it ships.
  usbDevice(usb / "1-1", "1a86", "7523", "USB Serial", nullptr);
  terminal("ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0", "ch341-uart");
  // Another vendor's adapter with a serial number.
  usbDevice(usb / "1-2", "0403", "6001", "FT232R USB UART", "A50285BI");
  terminal("ttyUSB1", usb / "1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1", usb / "1-2/1-2:1.0/ttyUSB1", "ftdi_sio");
  // An ACM device without a product string: its interface names it.
  usbDevice(usb / "1-3", "2341", "0043", nullptr, "7533131");
  file(usb / "1-3/1-3:1.0/interface", "Arduino CDC\n");
  terminal("ttyACM0", usb / "1-3/1-3:1.0/tty/ttyACM0", usb / "1-3/1-3:1.0", "cdc_acm");
  // An adapter with neither: its driver names it.
  usbDevice(usb / "1-4", "1a86", "7523", nullptr, nullptr);
  terminal("ttyUSB2", usb / "1-4/1-4:1.0/ttyUSB2/tty/ttyUSB2", usb / "1-4/1-4:1.0/ttyUSB2", "ch341-uart");
  // A UART on the board, and a legacy port with no UART behind it.
  terminal("ttyS1", "devices/pnp0/00:06/tty/ttyS1", "devices/pnp0/00:06", "serial");
  file("devices/pnp0/00:06/tty/ttyS1/type", "4\n");
  terminal("ttyS0", "devices/platform/serial8250/tty/ttyS0", "devices/platform/serial8250", "serial8250");
  file("devices/platform/serial8250/tty/ttyS0/type", "0\n");
  // A virtual terminal and the console: no device behind them.
  link("class/tty/tty0", "devices/virtual/tty/tty0");
  link("class/tty/console", "devices/virtual/tty/console");

  const std::vector<SerialPortInfo> expected = {
      // USB ports carry where they are plugged in: the USB device's name.
      {"/dev/ttyACM0", true, "2341", "0043", "7533131", "Arduino CDC", "1-3"},
      {"/dev/ttyS1", false, "", "", "", "serial", ""},
      {"/dev/ttyUSB0", true, "1A86", "7523", "", "USB Serial", "1-1"},
      {"/dev/ttyUSB1", true, "0403", "6001", "A50285BI", "FT232R USB UART", "1-2"},
      {"/dev/ttyUSB2", true, "1A86", "7523", "", "ch341-uart", "1-4"},
  };
  EXPECT_EQ(list(), expected);
}

TEST_F(Sysfs, DeviceNodesUnderTheGivenFolder) {
  usbDevice(usb / "1-1", "1a86", "7523", "USB Serial", nullptr);
  terminal("ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0", "ch341-uart");
  auto ports = listSerialPortsUnder(root.string(), "/tmp/devices");
  ASSERT_TRUE(ports.has_value());
  ASSERT_EQ(ports->size(), 1u);
  EXPECT_EQ((*ports)[0].PortName, "/tmp/devices/ttyUSB0");
}

TEST_F(Sysfs, UnboundPortHasNoName) {
  terminal("ttyS2", "devices/pnp0/00:07/tty/ttyS2", "devices/pnp0/00:07", nullptr);
  const std::vector<SerialPortInfo> expected = {{"/dev/ttyS2", false, "", "", "", "", ""}};
  EXPECT_EQ(list(), expected);
}

TEST_F(Sysfs, NoTerminalsIsAnEmptyListing) { EXPECT_TRUE(list().empty()); }

TEST_F(Sysfs, MissingClassIsAListingError) {
  fs::remove_all(root / "class");
  auto ports = listSerialPortsUnder(root.string(), "/dev");
  ASSERT_FALSE(ports.has_value());
  EXPECT_EQ(ports.error().message(), "Error while enumerating serial ports: No such file or directory");
}

}  // namespace
