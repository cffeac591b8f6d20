#pragma once

#include <span>
#include <string>
#include <string_view>

#include "port/serial_port.h"

// The folders in which serial terminals leave their lock files
// ("LCK..ttyUSB0", holding the owner's process id).
inline constexpr std::string_view systemLockFolders[] = {"/run/lock", "/var/lock"};

// openSerialPort() with the lock files looked for in `lockFolders` instead
// of the system's; tests give it a folder of their own.
Expected<std::unique_ptr<SerialPort>> openSerialPortLockedIn(std::string_view name, const LineSettings& settings,
                                                             std::span<const std::string_view> lockFolders);
