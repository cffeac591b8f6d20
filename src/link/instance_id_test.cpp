#include "link/instance_id.h"

#include <gtest/gtest.h>

namespace {

struct InstanceIDCase {
  const char* InstanceID;
  bool IsUSB;
  const char* VendorID;
  const char* ProductID;
  const char* SerialNumber;
};

void checkParse(const InstanceIDCase& c) {
  SCOPED_TRACE(c.InstanceID);
  SerialPortInfo info;
  info.PortName = "COM7";
  info.ProductName = "kept";
  // Left over from an earlier parse: every USB field must be set anew.
  info.IsUSB = !c.IsUSB;
  info.VendorID = info.ProductID = info.SerialNumber = "old";
  parseInstanceID(c.InstanceID, info);
  EXPECT_EQ(info.IsUSB, c.IsUSB);
  EXPECT_EQ(info.VendorID, c.VendorID);
  EXPECT_EQ(info.ProductID, c.ProductID);
  EXPECT_EQ(info.SerialNumber, c.SerialNumber);
  EXPECT_EQ(info.PortName, "COM7");
  EXPECT_EQ(info.ProductName, "kept");
}

const InstanceIDCase cases[] = {
    // USB: the serial number is the last segment when it is all word characters.
    {"USB\\VID_1A86&PID_7523\\5&2D3B1A0&0&3", true, "1A86", "7523", ""},
    {"USB\\VID_1A86&PID_7523\\A50285BI", true, "1A86", "7523", "A50285BI"},
    {"USB\\VID_1A86&PID_7523\\ab_12", true, "1A86", "7523", "ab_12"},
    {"USB\\VID_1A86&PID_7523&MI_00\\7&1C0A2C62&0&0000", true, "1A86", "7523", ""},
    {"USB\\VID_1A86&PID_7523\\A5-0", true, "1A86", "7523", ""},
    {"USB\\VID_1A86&PID_7523\\", true, "1A86", "7523", ""},
    {"USB\\VID_1A86&PID_7523", true, "1A86", "7523", ""},
    {"USB\\VID_1A86&PID_7523\\SER\n", true, "1A86", "7523", ""},
    // The digits are taken as they stand, whatever they are.
    {"USB\\VID_1a86&PID_75z3\\X", true, "1a86", "75z3", "X"},
    {"USBSTOR\\VID_&&&&&PID_....", true, "&&&&", "....", ""},
    // Four characters, not four bytes.
    {"USB\\VID_\xC3\xA9" "abc&PID_1234", true, "\xC3\xA9" "abc", "1234", ""},
    // The leftmost match counts; an earlier "VID_" that fails does not.
    {"USB\\VID_12&VID_1A86&PID_7523\\S1", true, "1A86", "7523", "S1"},
    {"USB\\VID_1111&PID_2222\\VID_3333&PID_4444", true, "1111", "2222", ""},
    // No match, or the wrong separator for the prefix.
    {"USB\\VID_1A8&PID_7523", false, "", "", ""},
    {"USB\\VID_1A86+PID_7523+S", false, "", "", ""},
    {"USB\\VID_1A\n6&PID_7523", false, "", "", ""},
    // FTDI: the word characters after a plus sign, not anchored.
    {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", true, "0403", "6001", "A50285BIA"},
    {"FTDIBUS\\VID_0403+PID_6001\\0000", true, "0403", "6001", ""},
    {"FTDIBUS\\VID_0403+PID_6001+\\0000", true, "0403", "6001", ""},
    {"FTDIBUS\\VID_0403&PID_6001\\0000", false, "", "", ""},
    // Other prefixes, lower case, too short.
    {"ACPI\\PNP0501\\1", false, "", "", ""},
    {"usb\\VID_1A86&PID_7523\\S", false, "", "", ""},
    {"ftdibus\\VID_0403+PID_6001+S", false, "", "", ""},
    {"US", false, "", "", ""},
    {"", false, "", "", ""},
};

TEST(InstanceID, ParsesByTheUSBAndFTDIRules) {
  for (const InstanceIDCase& c : cases) checkParse(c);
}

}  // namespace
