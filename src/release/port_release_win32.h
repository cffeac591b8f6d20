#pragma once

#include <windows.h>

#include "release/port_release_table.h"

// An open port as a stop gives it back.
struct HeldPort {
  HANDLE Port = nullptr;
  DCB Found{};  // the line settings read at open
};

using HeldPorts = PortReleaseTable<HeldPort, 16>;

// Enters a port just opened, with the line settings found on it, before
// anything on it is changed.
HeldPorts::Entry enterHeldPort(HANDLE port, const DCB& found);
