#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "link/serial_port.h"
#include "link/serial_send.h"

// Bytes asked for by one read.
inline constexpr size_t lineReadBufferSize = 10240;

// A device that never ends a line would make the gathered bytes grow without
// limit; at this size they are handed on as a line of their own.
inline constexpr size_t maxLineSize = 1 << 20;

// Reads the device's bytes until they end with CR or LF and returns them as
// one line, never empty, with up to two line-end bytes trimmed. Read failures
// are logged and handled here: a port that the system reports closed is
// reopened under `portName` (the new port takes `port`'s place), any other
// failure is retried after a pause. Blocks until there is a line.
std::string readLine(std::unique_ptr<SerialPort>& port, std::string_view portName, const LineSettings& settings,
                     LinkEnvironment& env);
