#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

// The serial port layer: line settings, an open port with its operations,
// and the layer's error codes.

enum class ParityType { None, Odd, Even, Mark, Space };
enum class StopBitsType { One, OneAndHalf, Two };

struct LineSettings {
  int BaudRate = 115200;
  int DataBits = 8;
  ParityType Parity = ParityType::None;
  StopBitsType StopBits = StopBitsType::One;
};

// The serial layer's own error codes. An error of the layer carries one as
// its code (in the layer's category) and the code's text as its text; the
// reader reopens a port only for PortClosed.
enum class SerialPortErrorCode : int {
  Busy = 0,
  NotFound = 1,
  Invalid = 2,
  PermissionDenied = 3,
  SpeedInvalid = 4,
  DataBitsInvalid = 5,
  ParityInvalid = 6,
  StopBitsInvalid = 7,
  TimeoutInvalid = 8,
  EnumerationFailed = 9,
  PortClosed = 10,
  NotImplemented = 11,
  Stalled = 12,  // a write that the port took no data of for writeStallLimit
};

// A write whose port takes no byte for this long fails with Stalled: the
// message takes 39 ms at 115200 baud, so a port that holds it back this long
// has its output stopped (flow control, a driver that hangs) and would hold
// the program with it.
inline constexpr std::chrono::seconds writeStallLimit{3};

const std::error_category& serialPortCategory();
inline std::error_code make_error_code(SerialPortErrorCode code) {
  return {static_cast<int>(code), serialPortCategory()};
}

// An error of the layer, with the system's error under it where there is one.
Error serialPortError(SerialPortErrorCode code);
Error serialPortError(SerialPortErrorCode code, Error cause);

// An open port. Every operation blocks until it completes.
class SerialPort {
public:
  virtual ~SerialPort() = default;
  // Discards what the system holds of the port's input.
  virtual Status clearInput() = 0;
  // Hands all of `bytes` to the system and waits until they have gone out;
  // returns the count written. Fails with Stalled when the port takes no
  // byte for writeStallLimit.
  virtual Expected<size_t> write(std::string_view bytes) = 0;
  // Returns as soon as at least one byte is there, with what is there up to
  // the buffer's size; zero bytes only after a very long silence.
  virtual Expected<size_t> read(std::span<char> buffer) = 0;
  // The same, but zero bytes already when none has come within `timeout`.
  // A port that cannot wait less reads as read() does.
  virtual Expected<size_t> readWithin(std::span<char> buffer, std::chrono::milliseconds timeout) {
    (void)timeout;
    return read(buffer);
  }
  // Releases the handle; a second close does nothing.
  virtual Status close() = 0;
};

// Opens the platform's port by its listed name.
Expected<std::unique_ptr<SerialPort>> openSerialPort(std::string_view name, const LineSettings& settings);

template <>
struct std::is_error_code_enum<SerialPortErrorCode> : std::true_type {};
