/*
 * Turns the layer's codes into errors that carry both a std::error_code and its text. Both
 * serialPortError overloads convert the enum through make_error_code, which ties it to the one
 * category object, whose message() supplies the text.
 */
#include "port/serial_port.h"

#include <string>

namespace {

class SerialPortCategory final : public std::error_category {
public:
  const char* name() const noexcept override { return "serial port"; }
  std::string message(int code) const override {
    switch (static_cast<SerialPortErrorCode>(code)) {
      case SerialPortErrorCode::Busy: return "Serial port busy";
      case SerialPortErrorCode::NotFound: return "Serial port not found";
      case SerialPortErrorCode::Invalid: return "Invalid serial port";
      case SerialPortErrorCode::PermissionDenied: return "Permission denied";
      case SerialPortErrorCode::SpeedInvalid: return "Port speed invalid or not supported";
      case SerialPortErrorCode::DataBitsInvalid: return "Port data bits invalid or not supported";
      case SerialPortErrorCode::ParityInvalid: return "Port parity invalid or not supported";
      case SerialPortErrorCode::StopBitsInvalid: return "Port stop bits invalid or not supported";
      case SerialPortErrorCode::TimeoutInvalid: return "Timeout value invalid or not supported";
      case SerialPortErrorCode::EnumerationFailed: return "Could not enumerate serial ports";
      case SerialPortErrorCode::PortClosed: return "Port has been closed";
      case SerialPortErrorCode::NotImplemented: return "Function not implemented";
      // With the limit at 3 seconds this ends in "for 3 s".
      case SerialPortErrorCode::Stalled:
        return "the port took no data for " + std::to_string(writeStallLimit.count()) + " s";
    }
    // An error_code can hold any int, so values outside the enum end here.
    return "Other error";
  }
};

}  // namespace

const std::error_category& serialPortCategory() {
  // Categories compare by address: a second instance would make equal codes unequal.
  static const SerialPortCategory category;
  return category;
}

Error serialPortError(SerialPortErrorCode code) {
  const std::error_code ec = code;
  return Error(ec.message(), ec);
}

Error serialPortError(SerialPortErrorCode code, Error cause) {
  const std::error_code ec = code;
  // With EIO as the cause the error reads "Port has been closed: Input/output error", yet its code
  // stays PortClosed.
  return Error(ec.message(), std::move(cause), ec);
}
