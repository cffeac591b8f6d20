#pragma once

#include <optional>
#include <string>
#include <string_view>

// The identity that a device gives of itself in a line (a MAC address, a
// chip ID), with --device-id-after: what follows `after` up to the next
// blank, at most maxDeviceID characters, cleaned as a first line is. Taken
// from the line with its secrets masked, so that a secret is never taken
// for an identity; nothing when there is none.
inline constexpr size_t maxDeviceID = 64;
std::optional<std::string> deviceIDIn(std::string_view maskedLine, std::string_view after);
