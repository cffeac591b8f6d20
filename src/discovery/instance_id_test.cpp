#include "discovery/instance_id.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string_view ID;
  bool IsUSB;
  std::string_view VendorID, ProductID, SerialNumber;
};

const Case cases[] = {
    // The adapter without a serial number: the last segment has ampersands.
    {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", true, "1A86", "7523", ""},
    // A last segment of word characters is the serial number.
    {R"(USB\VID_0403&PID_6015\DK0AB1CD)", true, "0403", "6015", "DK0AB1CD"},
    {R"(USB\VID_0403&PID_6015\A_1)", true, "0403", "6015", "A_1"},
    // The backslash must follow the product ID directly.
    {R"(USB\VID_2341&PID_0043&MI_00\6&1A2B3C4D&0&0000)", true, "2341", "0043", ""},
    {R"(USB\VID_2341&PID_0043&MI_00\SERIAL)", true, "2341", "0043", ""},
    // Nothing after the product ID, or a backslash with nothing after it.
    {R"(USB\VID_1A86&PID_7523)", true, "1A86", "7523", ""},
    {R"(USB\VID_1A86&PID_7523\)", true, "1A86", "7523", ""},
    // A non-word character anywhere in the tail drops the serial number.
    {R"(USB\VID_1A86&PID_7523\AB-12)", true, "1A86", "7523", ""},
    {"USB\\VID_1A86&PID_7523\\AB12\n", true, "1A86", "7523", ""},
    // The IDs are taken as they stand: case and digits are not checked.
    {R"(USB\VID_1a86&PID_7523\X)", true, "1a86", "7523", "X"},
    {R"(USB\VID_ZZ&\&PID_7&\Z\9)", true, "ZZ&\\", "7&\\Z", "9"},
    // "." is one character: a two-byte letter counts once.
    {"USB\\VID_\xC3\xA9"
     "123&PID_7523\\S",
     true,
     "\xC3\xA9"
     "123",
     "7523", "S"},
    // "." does not match a line feed.
    {"USB\\VID_1A\n6&PID_7523", false, "", "", ""},
    // The leftmost match counts, even without a serial number.
    {R"(USB\VID_1111&PID_2222&VID_3333&PID_4444\S)", true, "1111", "2222", ""},
    // Too short for the IDs.
    {R"(USB\VID_1A8&PID_7523)", false, "", "", ""},
    {R"(USB\VID_1A86&PID_752)", false, "", "", ""},
    {R"(USB\VID_1A86+PID_7523\S)", false, "", "", ""},
    // FTDI: the serial number follows a plus sign and need not end the ID.
    {R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)", true, "0403", "6001", "A50285BIA"},
    {R"(FTDIBUS\VID_0403+PID_6001+A5-0285)", true, "0403", "6001", "A5"},
    {R"(FTDIBUS\VID_0403+PID_6001\0000)", true, "0403", "6001", ""},
    {R"(FTDIBUS\VID_0403+PID_6001+\0000)", true, "0403", "6001", ""},
    {R"(FTDIBUS\VID_0403&PID_6001\0000)", false, "", "", ""},
    // Prefixes are compared byte for byte, upper case.
    {R"(usb\VID_1A86&PID_7523\S)", false, "", "", ""},
    {R"(ACPI\PNP0501\1)", false, "", "", ""},
    {R"(BTHENUM\VID_1A86&PID_7523\S)", false, "", "", ""},
    {R"(FTDI\VID_0403+PID_6001+A)", false, "", "", ""},
    {"US", false, "", "", ""},
    {"", false, "", "", ""},
};

TEST(InstanceID, Rules) {
  for (const auto& c : cases) {
    SerialPortInfo info;
    info.PortName = "COM3";
    info.ProductName = "kept";
    parseInstanceID(c.ID, info);
    EXPECT_EQ(info.IsUSB, c.IsUSB) << c.ID;
    EXPECT_EQ(info.VendorID, c.VendorID) << c.ID;
    EXPECT_EQ(info.ProductID, c.ProductID) << c.ID;
    EXPECT_EQ(info.SerialNumber, c.SerialNumber) << c.ID;
    EXPECT_EQ(info.PortName, "COM3");
    EXPECT_EQ(info.ProductName, "kept");
  }
}

TEST(InstanceID, ResetsAPreviousIdentity) {
  SerialPortInfo info;
  parseInstanceID(R"(USB\VID_1A86&PID_7523\S1)", info);
  parseInstanceID(R"(ACPI\PNP0501\1)", info);
  EXPECT_EQ(info, SerialPortInfo{});
}

TEST(InstanceID, ParentSerialNumber) {
  struct ParentCase {
    std::string_view Port, Parent, SerialNumber;
  };
  const ParentCase cases[] = {
      // Same IDs: the parent's number is taken.
      {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", R"(USB\VID_1A86&PID_7523\PARENT1)", "PARENT1"},
      // Another device (a hub) above the port: nothing is taken.
      {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", R"(USB\VID_05E3&PID_0610\HUB1)", ""},
      {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", R"(USB\VID_1A86&PID_7524\OTHER)", ""},
      {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", R"(USB\VID_1A87&PID_7523\OTHER)", ""},
      // Byte for byte: the case of the digits counts.
      {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", R"(USB\VID_1a86&PID_7523\LOWER)", ""},
      // The parent has no serial number either.
      {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", R"(USB\VID_1A86&PID_7523\5&2D3B&0&3)", ""},
      {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", R"(USB\ROOT_HUB30\4&1&0)", ""},
      {R"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", "", ""},
      // The port's own number wins.
      {R"(USB\VID_1A86&PID_7523\OWN)", R"(USB\VID_1A86&PID_7523\PARENT1)", "OWN"},
      // An FTDI port takes a USB parent's number when the IDs agree.
      {R"(FTDIBUS\VID_0403+PID_6001\0000)", R"(USB\VID_0403&PID_6001\A50285BI)", "A50285BI"},
      // A port that is not USB takes nothing.
      {R"(ACPI\PNP0501\1)", R"(USB\VID_1A86&PID_7523\PARENT1)", ""},
  };
  for (const auto& c : cases) {
    SerialPortInfo info;
    parseInstanceID(c.Port, info);
    const SerialPortInfo before = info;
    takeParentSerialNumber(c.Parent, info);
    EXPECT_EQ(info.SerialNumber, c.SerialNumber) << c.Port << " / " << c.Parent;
    EXPECT_EQ(info.IsUSB, before.IsUSB);
    EXPECT_EQ(info.VendorID, before.VendorID);
    EXPECT_EQ(info.ProductID, before.ProductID);
  }
}

}  // namespace
