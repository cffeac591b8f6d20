#include "port/serial_port.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace {

// The texts that users read come from opening and reading real ports
// (serial_port_posix_test.cpp, serial_port_win32_test.cpp). Here: what the
// line reader relies on to reopen a port, which no text shows.
TEST(SerialPortError, PortClosedKeepsItsCodeUnderACause) {
  const Error e = serialPortError(SerialPortErrorCode::PortClosed, Error("Input/output error", systemErrorCode(5)));
  EXPECT_EQ(e.message(), "Port has been closed: Input/output error");
  EXPECT_EQ(e.Code, SerialPortErrorCode::PortClosed);
  // A system error with the same number is another error.
  EXPECT_NE(systemErrorCode(10), std::error_code(SerialPortErrorCode::PortClosed));
  EXPECT_NE(serialPortError(SerialPortErrorCode::Busy).Code, SerialPortErrorCode::PortClosed);
}

}  // namespace
