#pragma once

#include <string_view>

#include "base/error.h"
#include "link/link_environment.h"
#include "platform/streams.h"

// Finds the device's ports, waiting until the adapter is listed, writes the
// message to the first one that takes it and relays the device's lines to
// `out` for as long as the process runs. Returns only when the listing fails
// (its error), or when every selected port failed (no error).
Status SerialSend(std::string_view message, OutputStream& out, LinkEnvironment& env);
