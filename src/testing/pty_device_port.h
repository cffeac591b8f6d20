#pragma once

#include <cstdlib>

// The *OnPty cases need a device on the far end of their port. ctest runs
// each of them through tests/pty_device.py, which plays the device on a
// pseudo-terminal that Wine shows as a COM port and names that port in
// PROVISION_TEST_PORT; a case that skips there fails.
namespace ptydevice {

// The port's name, or null outside that harness.
inline const char* portName() { return std::getenv("PROVISION_TEST_PORT"); }

// Why such a case skips when it is run by hand.
inline constexpr const char* skipReason =
    "needs the device that tests/pty_device.py plays on the far end of its port: run it with "
    "ctest --preset windows -R OnPty";

}  // namespace ptydevice
