#pragma once

#include "config/controller.h"
#include "platform/streams.h"

// Writes the typed, indented image of the record, secrets masked.
void dumpConfig(const Controller& config, OutputStream& out);
