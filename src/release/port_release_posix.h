#pragma once

#include <termios.h>

#include <atomic>

#include "release/port_release_table.h"

// An open port as a stop gives it back.
struct HeldPort {
  int Descriptor = -1;
  termios Found{};                     // the line settings read at open
  std::atomic<bool> Exclusive{false};  // exclusive mode is ours to take off
};

using HeldPorts = PortReleaseTable<HeldPort, 16>;

// Enters a port just opened, with the line settings found on it, before
// anything on it is changed.
HeldPorts::Entry enterHeldPort(int descriptor, const termios& found);
