/*
 * Turns the serial layer's numeric codes into errors. Both builders take their text from the one
 * table, then set the domain and the code, so that a caller can tell errors apart without
 * comparing texts.
 */
#include "link/serial_port.h"

std::string_view serialPortErrorText(int code) {
  switch (code) {
    case SerialPortBusy: return "Serial port busy";
    case SerialPortNotFound: return "Serial port not found";
    case InvalidSerialPort: return "Invalid serial port";
    case PermissionDenied: return "Permission denied";
    case PortSpeedInvalid: return "Port speed invalid or not supported";
    case PortDataBitsInvalid: return "Port data bits invalid or not supported";
    case PortParityInvalid: return "Port parity invalid or not supported";
    case PortStopBitsInvalid: return "Port stop bits invalid or not supported";
    case TimeoutValueInvalid: return "Timeout value invalid or not supported";
    case CouldNotEnumeratePorts: return "Could not enumerate serial ports";
    case PortClosed: return "Port has been closed";
    case FunctionNotImplemented: return "Function not implemented";
  }
  // Reached by a number outside the enumeration, such as 12, since the switch has no default.
  return "Other error";
}

Error serialPortError(int code) {
  Error e{std::string(serialPortErrorText(code))};
  e.Domain = ErrorDomain::SerialPort;
  e.Code = code;
  return e;
}

Error serialPortError(int code, Error cause) {
  Error e(std::string(serialPortErrorText(code)), std::move(cause));
  e.Domain = ErrorDomain::SerialPort;
  e.Code = code;
  return e;
}

bool isSerialPortError(const Error& e, int code) {
  // Both must match, because another domain may use the same number.
  return e.Domain == ErrorDomain::SerialPort && e.Code == code;
}
