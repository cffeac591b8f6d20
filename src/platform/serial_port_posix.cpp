#include "link/serial_port.h"

// Placeholder until the platform's port lands.
Expected<std::unique_ptr<SerialPort>> openSerialPort(std::string_view, const LineSettings&) {
  return std::unexpected(serialPortError(FunctionNotImplemented));
}
