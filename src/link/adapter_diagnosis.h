#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// What the system knows of the adapter below its serial ports: why it shows
// no port, or why its port cannot be opened. Each text is one line for the
// technician: what is wrong, and what to do.

// Empty when the adapter is not there at all, or nothing is known to be
// wrong with it.
std::string diagnoseAdapter();

// Empty when the error says all there is to say.
std::string explainOpenFailure(std::string_view port, const Error& error);

// How long ago the port's device node was made or changed (its access
// rights among it), where the system keeps that.
std::optional<std::chrono::milliseconds> portNodeAge(std::string_view port);
