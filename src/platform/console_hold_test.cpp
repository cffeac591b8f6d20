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
      {"started from Explorer", {1, true, true}, true},
      {"started from a shell in the same console", {2, true, true}, false},
      {"the console shared with many", {5, true, true}, false},
      {"a stream redirected in its own console", {1, false, true}, false},
      {"no console at all", {0, false, false}, false},
      // Started with CREATE_NO_WINDOW, or by a scheduler without a desktop:
      // a console of its own that nobody sees.
      {"a console of its own without a visible window", {1, true, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(consoleClosesWithUs(c.State), c.Holds) << c.Name;
}

}  // namespace
