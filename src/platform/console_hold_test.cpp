#include "platform/console_hold.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleHold, WaitsOnlyInAConsoleMadeForTheRun) {
  struct Case {
    const char* Name;
    ConsoleState State;
    bool Holds;
  };
  const Case cases[] = {
      {"started from Explorer", {1, true}, true},
      {"started from a shell in the same console", {2, true}, false},
      {"the console shared with many", {5, true}, false},
      {"a stream redirected in its own console", {1, false}, false},
      {"no console at all", {0, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(consoleClosesWithUs(c.State), c.Holds) << c.Name;
}

}  // namespace
