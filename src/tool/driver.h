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

// What every run does first, the provisioning station's too: load the file
// (logging its warnings, and where and why it failed), show the record and
// log the masked message. Nothing after a fatal entry, which returns only
// when the fatal exit is replaced, as in tests.
struct Provisioning {
  Controller Config;
  std::string Message;  // the device message
};
std::optional<Provisioning> prepareProvisioning(const std::string& configPath, OutputStream& out);
