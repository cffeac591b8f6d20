#pragma once

#include <optional>
#include <string>

#include "config/controller.h"
#include "platform/streams.h"
#include "relay/serial_send.h"

// What one run of the program takes from outside; main passes the real
// streams, file and ports, tests their own. Standard output is the dump's
// and the relay's alike.
struct DriverEnvironment {
  std::string ConfigPath = "config.toml";
  OutputStream* Out = &standardOutput();
  LinkEnvironment Link;
};

// One run: load the configuration, show it, encode it, log it and hand it to
// the device link. Returns the exit status; a fatal entry ends the process
// before that.
int runProvision(DriverEnvironment& env);
