#pragma once

#include <optional>
#include <string>

#include "config/controller.h"
#include "platform/streams.h"

// What both programs do first: load the file
// (logging its warnings, and where and why it failed), show the record and
// log the masked message. Nothing after a fatal entry, which returns only
// when the fatal exit is replaced, as in tests.
struct Provisioning {
  Controller Config;
  std::string Message;  // the device message
};
std::optional<Provisioning> prepareProvisioning(const std::string& configPath, OutputStream& out);
