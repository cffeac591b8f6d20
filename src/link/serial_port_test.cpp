/*
 * Checks the errors that serialPortError builds, alone and around a cause: the text, the code and
 * whether a cause is attached.
 */
#include "link/serial_port.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace {

// These texts reach the user in the "error" member of log entries.
TEST(SerialPortError, EveryCodeHasItsText) {
  // The last row is one past the highest code, 11, and so takes the fallback text.
  const std::pair<SerialPortErrorCode, const char*> texts[] = {
      {SerialPortErrorCode::Busy, "Serial port busy"},
      {SerialPortErrorCode::NotFound, "Serial port not found"},
      {SerialPortErrorCode::Invalid, "Invalid serial port"},
      {SerialPortErrorCode::PermissionDenied, "Permission denied"},
      {SerialPortErrorCode::SpeedInvalid, "Port speed invalid or not supported"},
      {SerialPortErrorCode::DataBitsInvalid, "Port data bits invalid or not supported"},
      {SerialPortErrorCode::ParityInvalid, "Port parity invalid or not supported"},
      {SerialPortErrorCode::StopBitsInvalid, "Port stop bits invalid or not supported"},
      {SerialPortErrorCode::TimeoutInvalid, "Timeout value invalid or not supported"},
      {SerialPortErrorCode::EnumerationFailed, "Could not enumerate serial ports"},
      {SerialPortErrorCode::PortClosed, "Port has been closed"},
      {SerialPortErrorCode::NotImplemented, "Function not implemented"},
      {static_cast<SerialPortErrorCode>(12), "Other error"},
  };
  for (const auto& [code, text] : texts) {
    const Error e = serialPortError(code);
    EXPECT_EQ(e.message(), text);
    EXPECT_EQ(e.Code, code);
    // Without a cause the message is the code's text alone, with no colon after it.
    EXPECT_FALSE(e.Cause);
  }
  // The loop compares each code only with itself, so it would not notice two codes that traded
  // numbers together with their names; this pins one number.
  EXPECT_EQ(static_cast<int>(SerialPortErrorCode::PortClosed), 10);
}

TEST(SerialPortError, CauseFollowsTheText) {
  const Error e = serialPortError(SerialPortErrorCode::PortClosed, Error("Input/output error", systemErrorCode(5)));
  EXPECT_EQ(e.message(), "Port has been closed: Input/output error");
  // The outer error keeps the serial layer's code; the 5 stays with the cause.
  EXPECT_EQ(e.Code, SerialPortErrorCode::PortClosed);
  // A system error with the same number is another error.
  EXPECT_NE(systemErrorCode(10), std::error_code(SerialPortErrorCode::PortClosed));
}

}  // namespace
