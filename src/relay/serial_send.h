#pragma once

#include <string_view>

#include "base/error.h"
#include "config/secret_mask.h"
#include "platform/streams.h"
#include "relay/link_environment.h"

// How a send that returned ended.
enum class SendOutcome {
  NoPortTookMessage,  // every selected port failed to open or to take the message
  Stopped,            // the link was asked to stop; the tool itself never asks
};

// Finds the device's ports, waiting until the adapter is listed, writes the
// message to the first one that takes it and relays the device's lines to
// `out` for as long as the process runs, or until the link is asked to stop.
// The secrets that `mask` holds are masked in whatever the device sends. A
// listing that fails ends it with the listing's error.
Expected<SendOutcome> SerialSend(std::string_view message, const SecretMask& mask, OutputStream& out,
                                 LinkEnvironment& env);
