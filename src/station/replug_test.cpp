/*
 * Runs a table of ended sessions through pluggedInAnew(), one row for each way the evidence can
 * fall, with the node's present date beside it.
 */
#include "station/replug.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = EndedSession::Clock;

TEST(Replug, WhenAnAdapterIsThereAnew) {
  const Clock::time_point taken{10s};
  struct Case {
    const char* Name;
    EndedSession Ended;
    std::optional<Clock::time_point> NodeNow;
    bool Anew;
  };
  // Ended is filled in the order Node, Unplugged, AbsentSince, ArrivalSince. The offsets of 49 ms
  // and 51 ms lie on either side of the 50 ms tolerance, in both directions. In the last row the
  // old date alone rules out the undated fallback, though the adapter was unplugged and a port
  // arrived.
  const Case cases[] = {
      {"missing from a listing since", {taken, false, true, false}, taken, true},
      {"the same node", {taken, true, false, true}, taken, false},
      {"the same node within the clocks' rounding", {taken, false, false, false}, taken + 49ms, false},
      {"a node made before it, within the rounding", {taken, false, false, false}, taken - 49ms, false},
      {"a node made anew", {taken, false, false, false}, taken + 51ms, true},
      {"a node made earlier", {taken, false, false, false}, taken - 51ms, true},
      {"a node the system dates now, not then", {std::nullopt, false, false, false}, taken, true},
      {"undated, unplugged and an arrival since", {std::nullopt, true, false, true}, std::nullopt, true},
      {"undated, unplugged, no arrival", {std::nullopt, true, false, false}, std::nullopt, false},
      {"undated, an arrival, never unplugged", {std::nullopt, false, false, true}, std::nullopt, false},
      {"dated then, not now", {taken, true, false, true}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(pluggedInAnew(c.Ended, c.NodeNow), c.Anew);
  }
}

}  // namespace
