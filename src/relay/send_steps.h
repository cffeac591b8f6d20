#pragma once

#include <string_view>

#include "base/error.h"
#include "port/serial_port.h"
#include "relay/link_environment.h"

// The steps of giving a device its message that the tool and the station
// take alike, with the log entries that both write for them. What happens
// around them (which failures are told at all, what follows a failed write)
// stays with each program.

// Logs that the port `name` failed to open with `error`, and then what keeps
// it from opening where the system shows that.
void logOpenFailure(std::string_view name, const Error& error, LinkEnvironment& env);

// Clears what the port holds from before, so that what is read next is the
// device's answer to this message, and writes the message, logging the write
// and its failure.
Status writeMessage(SerialPort& port, std::string_view name, std::string_view message);
