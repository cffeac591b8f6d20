#include "discovery/port_discovery.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/os_error.h"
#include "testing/link_fakes.h"

namespace {

using linktest::adapter;
using linktest::FakeSystem;
using linktest::Timeline;
using linktest::TimelineLog;

SerialPortInfo port(std::string name, bool usb, std::string vid, std::string pid, std::string product,
                    std::string serial = "") {
  return {std::move(name), usb, std::move(vid), std::move(pid), std::move(serial), std::move(product), ""};
}

TEST(PortSelection, EntriesAndOrderOfTests) {
  struct Case {
    const char* Name;
    SerialPortInfo Port;
    Timeline Entries;
    bool Selected;
  };
  const Case cases[] = {
      {"the adapter",
       adapter("COM7", "A1B2"),
       {"debug: Port: COM7", "debug:    Valid USB port: COM7", "debug:    Product Name: USB-SERIAL CH340",
        "debug:    USB ID      : 1A86:7523", "debug:    USB serial  : A1B2",
        "debug:    USB Product : USB-SERIAL CH340"},
       true},
      {"the adapter without a serial number",
       adapter("/dev/ttyUSB0"),
       {"debug: Port: /dev/ttyUSB0", "debug:    Valid USB port: /dev/ttyUSB0",
        "debug:    Product Name: USB-SERIAL CH340", "debug:    USB ID      : 1A86:7523",
        "debug:    USB serial  : ", "debug:    USB Product : USB-SERIAL CH340"},
       true},
      // The missing name is told first, even for the adapter's own IDs
      // and for a port that is not USB at all.
      {"no product name",
       port("COM3", true, "1A86", "7523", ""),
       {"debug: Port: COM3", "debug:    No product name found"},
       false},
      {"no product name, not USB",
       port("COM1", false, "", "", ""),
       {"debug: Port: COM1", "debug:    No product name found"},
       false},
      {"not USB, even with the adapter's IDs",
       port("COM1", false, "1A86", "7523", "Communications Port (COM1)"),
       {"debug: Port: COM1", "debug:    Not a USB port: Communications Port (COM1)"},
       false},
      {"another device",
       port("COM4", true, "0403", "6001", "USB Serial Port (COM4)"),
       {"debug: Port: COM4", "debug:    Not a valid port: 0403:6001"},
       false},
      {"lower-case vendor ID",
       port("COM5", true, "1a86", "7523", "USB-SERIAL CH340 (COM5)"),
       {"debug: Port: COM5", "debug:    Not a valid port: 1a86:7523"},
       false},
      {"right vendor, other product",
       port("COM6", true, "1A86", "7522", "USB2.0-Serial"),
       {"debug: Port: COM6", "debug:    Not a valid port: 1A86:7522"},
       false},
      {"IDs longer than four bytes",
       port("COM8", true, "1A860", "7523", "x"),
       {"debug: Port: COM8", "debug:    Not a valid port: 1A860:7523"},
       false},
  };
  for (const auto& c : cases) {
    Timeline t;
    TimelineLog log(t);
    auto selected = selectPorts({c.Port});
    EXPECT_EQ(t, c.Entries) << c.Name;
    EXPECT_EQ(selected.size(), c.Selected ? 1u : 0u) << c.Name;
    if (c.Selected && !selected.empty()) {
      EXPECT_EQ(selected[0], c.Port) << c.Name;
    }
  }
}

TEST(PortSelection, KeepsListingOrder) {
  Timeline t;
  TimelineLog log(t);
  auto selected =
      selectPorts({adapter("COM9"), port("COM1", false, "", "", "Communications Port (COM1)"), adapter("COM3")});
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].PortName, "COM9");
  EXPECT_EQ(selected[1].PortName, "COM3");
  EXPECT_EQ(t.size(), 6u + 2u + 6u);
}

// The adapter may be plugged in after the tool started, on a machine with
// other serial ports or with none: the wait ends only when it is listed.
// The ports are logged again only when the listing changes.
TEST(PortDiscovery, WaitsForTheDevicePortEveryTwoSeconds) {
  FakeSystem sys;
  TimelineLog log(sys.Events);
  const SerialPortInfo other = port("COM1", false, "", "", "Communications Port (COM1)");
  sys.Listings.push_back(std::vector<SerialPortInfo>{});
  sys.Listings.push_back(std::vector<SerialPortInfo>{other});
  sys.Listings.push_back(std::vector<SerialPortInfo>{other});
  sys.Listings.push_back(std::vector<SerialPortInfo>{});
  sys.Listings.push_back(std::vector<SerialPortInfo>{other, adapter("COM7")});
  auto env = sys.environment();
  auto selected = discoverPorts(env);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(*selected, std::vector<SerialPortInfo>{adapter("COM7")});
  const Timeline expected = {
      "list",
      "warn: No serial ports found. Retrying...",
      "sleep 2",
      "list",
      "debug: Port: COM1",
      "debug:    Not a USB port: Communications Port (COM1)",
      "warn: No device port found. Retrying...",
      "sleep 2",
      "list",
      "warn: No device port found. Retrying...",
      "sleep 2",
      "list",
      "warn: No serial ports found. Retrying...",
      "sleep 2",
      "list",
      "debug: Port: COM1",
      "debug:    Not a USB port: Communications Port (COM1)",
      "debug: Port: COM7",
      "debug:    Valid USB port: COM7",
      "debug:    Product Name: USB-SERIAL CH340",
      "debug:    USB ID      : 1A86:7523",
      "debug:    USB serial  : ",
      "debug:    USB Product : USB-SERIAL CH340",
  };
  EXPECT_EQ(sys.Events, expected);
}

// A port that appears ends the wait at once, whatever port it is; the
// warnings keep their pace of one every 2 seconds.
TEST(PortDiscovery, AnArrivalEndsTheWaitAtOnce) {
  FakeSystem sys;
  TimelineLog log(sys.Events);
  const SerialPortInfo other = port("COM1", false, "", "", "Communications Port (COM1)");
  sys.Listings.push_back(std::vector<SerialPortInfo>{});
  sys.Listings.push_back(std::vector<SerialPortInfo>{other});
  sys.Listings.push_back(std::vector<SerialPortInfo>{other});
  sys.Listings.push_back(std::vector<SerialPortInfo>{other, adapter("COM7")});
  sys.Arrivals = {std::chrono::milliseconds(700)};
  auto env = sys.environment();
  std::optional<LinkEnvironment::Clock::time_point> appeared;
  auto selected = discoverPorts(env, &appeared);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(*selected, std::vector<SerialPortInfo>{adapter("COM7")});
  const Timeline expected = {
      "list",
      "warn: No serial ports found. Retrying...",
      "arrival after 700 ms",
      "list",
      "debug: Port: COM1",
      "debug:    Not a USB port: Communications Port (COM1)",
      // The system told of a device whose port is not listed yet: it is
      // looked for again at the quick pace, without a word.
      "wait 150 ms",
      "list",
      "wait 150 ms",
      "list",
      "debug: Port: COM1",
      "debug:    Not a USB port: Communications Port (COM1)",
      "debug: Port: COM7",
      "debug:    Valid USB port: COM7",
      "debug:    Product Name: USB-SERIAL CH340",
      "debug:    USB ID      : 1A86:7523",
      "debug:    USB serial  : ",
      "debug:    USB Product : USB-SERIAL CH340",
  };
  EXPECT_EQ(sys.Events, expected);
  EXPECT_EQ(appeared, sys.Time) << "the adapter appeared at the last listing";
}

// After an arrival the listing is looked at again quickly for as long as a
// new port may take to be listed, then at the waiting pace again.
TEST(PortDiscovery, ArrivalPace) {
  using namespace std::chrono_literals;
  const ArrivalPace::Clock::time_point t0{};
  ArrivalPace pace;
  EXPECT_EQ(pace.nextWait(t0, 2000ms), 2000ms) << "no arrival: the regular wait";
  pace.arrived(t0);
  EXPECT_EQ(pace.nextWait(t0 + 10ms, 2000ms), newPortRetry);
  EXPECT_EQ(pace.nextWait(t0 + 10ms, 100ms), 100ms) << "never longer than the regular wait";
  EXPECT_EQ(pace.nextWait(t0 + newPortPatience, 2000ms), 2000ms) << "the patience is over";
  pace.arrived(t0);
  pace.portShown();
  EXPECT_EQ(pace.nextWait(t0 + 10ms, 2000ms), 2000ms) << "the port showed";
}

// What keeps the adapter from showing a port is told once two rounds in a
// row see it (an adapter whose driver is still loading shows a problem for a
// moment), and again when it changes, not at every warning.
TEST(PortDiscovery, DiagnosisIsToldWhenItLastsAndChanges) {
  FakeSystem sys;
  TimelineLog log(sys.Events);
  sys.Diagnoses = {"",           "no driver", "no driver", "no driver", "held by usbfs", "held by usbfs",
                   "a moment's", "",          "",          "no driver", "no driver"};
  for (size_t i = 0; i < sys.Diagnoses.size(); ++i) sys.Listings.push_back(std::vector<SerialPortInfo>{});
  auto env = sys.environment();
  (void)discoverPorts(env);
  Timeline warnings;
  for (const auto& e : sys.Events)
    if (e.starts_with("warn: ") && !e.ends_with("Retrying...")) warnings.push_back(e);
  EXPECT_EQ(warnings, (Timeline{"warn: no driver", "warn: held by usbfs", "warn: no driver"}));
}

TEST(PortDiscovery, ListingErrorEndsAtOnce) {
  FakeSystem sys;
  TimelineLog log(sys.Events);
  sys.Listings.push_back(std::vector<SerialPortInfo>{});
  sys.Listings.push_back(
      std::unexpected(Error("Error while enumerating serial ports", Error("Permission denied", systemErrorCode(13)))));
  auto env = sys.environment();
  auto selected = discoverPorts(env);
  ASSERT_FALSE(selected.has_value());
  EXPECT_EQ(selected.error().message(),
            "failed to list ports: Error while enumerating serial ports: Permission denied");
  const Timeline expected = {"list", "warn: No serial ports found. Retrying...", "sleep 2", "list"};
  EXPECT_EQ(sys.Events, expected);
}

}  // namespace
