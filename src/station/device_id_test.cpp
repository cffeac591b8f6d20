/*
 * Runs deviceIDIn over a table of lines, all with the marker "MAC=", and compares the whole
 * optional, so a missing ID differs from an empty one.
 */
#include "station/device_id.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceID, WhatFollowsTheText) {
  // One over the bound. The UTF-8 case keeps 64 characters in 65 bytes, as its first takes two.
  const std::string long65(65, 'a');
  const struct {
    const char* Name;
    std::string Line;
    std::optional<std::string> ID;
  } cases[] = {
      {"up to the next blank", "boot MAC=AA:BB:CC:00:11:22 ready", "AA:BB:CC:00:11:22"},
      {"to the line's end", "MAC=AA:BB", "AA:BB"},
      {"not in the line", "ready", std::nullopt},
      {"nothing after it", "MAC= ready", std::nullopt},
      {"at most 64 characters", "MAC=" + long65, std::string(64, 'a')},
      {"characters, not bytes", "MAC=" + std::string(70, 'x').replace(0, 2, "\xC3\xA9"),
       "\xC3\xA9" + std::string(63, 'x')},
      {"cleaned as a first line is",
       "MAC=ab\x01"
       "cd",
       "ab\xEF\xBF\xBD"
       "cd"},
      {"never a secret", "MAC=*** ready", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(deviceIDIn(c.Line, "MAC="), c.ID);
  }
}

}  // namespace
