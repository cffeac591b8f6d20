#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// Codes of the serial layer's errors (Error with ErrorDomain::SerialPort).
enum SerialPortErrorCode : int {
  SerialPortBusy = 0,
  SerialPortNotFound = 1,
  InvalidSerialPort = 2,
  PermissionDenied = 3,
  PortSpeedInvalid = 4,
  PortDataBitsInvalid = 5,
  PortParityInvalid = 6,
  PortStopBitsInvalid = 7,
  TimeoutValueInvalid = 8,
  CouldNotEnumeratePorts = 9,
  PortClosed = 10,
  FunctionNotImplemented = 11,
};

std::string_view serialPortErrorText(int code);
Error serialPortError(int code);
Error serialPortError(int code, Error cause);
bool isSerialPortError(const Error& e, int code);

// An open port. Every operation blocks until it completes.
class SerialPort {
public:
  virtual ~SerialPort() = default;
  // Discards what the system holds of the port's input.
  virtual Status clearInput() = 0;
  // Hands all of `bytes` to the system; returns the count written.
  virtual Expected<size_t> write(std::string_view bytes) = 0;
  // Returns as soon as at least one byte is there, with what is there up to
  // the buffer's size; zero bytes only after a very long silence.
  virtual Expected<size_t> read(std::span<char> buffer) = 0;
  // Releases the handle; a second close does nothing.
  virtual Status close() = 0;
};

// Opens the platform's port by its listed name.
Expected<std::unique_ptr<SerialPort>> openSerialPort(std::string_view name, const LineSettings& settings);
