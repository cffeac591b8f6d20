#include "release/port_release_table.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using Table = PortReleaseTable<int, 3>;

Table::Entry enter(Table& table, int port) {
  return table.enter([port](int& record) { record = port; });
}

std::vector<int> releaseAll(Table& table) {
  std::vector<int> released;
  table.releaseAll([&](int& port) { released.push_back(port); });
  return released;
}

TEST(PortReleaseTable, StopReleasesEachHeldPortOnce) {
  Table table;
  auto first = enter(table, 10);
  auto second = enter(table, 20);
  auto closed = enter(table, 30);
  EXPECT_TRUE(closed.leave()) << "closed by its owner before any stop";

  EXPECT_FALSE(first.released());
  EXPECT_EQ(releaseAll(table), (std::vector<int>{10, 20}));
  EXPECT_TRUE(first.released());
  EXPECT_TRUE(second.released());
  EXPECT_EQ(releaseAll(table), std::vector<int>{}) << "a second stop finds nothing left";

  // Their owners must not close them again.
  EXPECT_FALSE(first.leave());
  EXPECT_FALSE(second.leave());
  EXPECT_TRUE(first.leave()) << "nothing is held any more";
}

TEST(PortReleaseTable, OwnersFreeTheirPlaces) {
  Table table;
  {
    auto scoped = enter(table, 1);
    auto moved = enter(table, 2);
    Table::Entry owner = std::move(moved);
    EXPECT_FALSE(moved.holds());
    EXPECT_TRUE(moved.leave());
    EXPECT_EQ(owner.record(), 2);
  }
  EXPECT_EQ(releaseAll(table), std::vector<int>{}) << "entries leave with their objects";

  // A full table still lets ports open; only a stop leaves the extra one to
  // the system. A place freed is taken again.
  auto a = enter(table, 1), b = enter(table, 2), c = enter(table, 3);
  auto extra = enter(table, 4);
  EXPECT_FALSE(extra.holds());
  EXPECT_TRUE(extra.leave());
  EXPECT_TRUE(b.leave());
  auto again = enter(table, 5);
  EXPECT_TRUE(again.holds());
  EXPECT_EQ(releaseAll(table), (std::vector<int>{1, 5, 3}));
}

// Spins for a while, so that the two threads meet at many different points.
void pause(int turns) {
  static std::atomic<int> sink{0};
  for (int i = 0; i < turns; ++i) sink.fetch_add(1, std::memory_order_relaxed);
}

// A stop on another thread releases while the owners close their ports,
// round after round. Whichever comes first, each port is released at most
// once; leave() says false exactly for a port the stop released, and only
// once that release is over, since the owner must not close the port while
// the stop still works on it; and each slot is free again for the next
// round's ports.
TEST(PortReleaseTable, OwnersLeavingWhileAStopReleases) {
  constexpr int rounds = 10'000;
  constexpr size_t ports = 2;
  PortReleaseTable<int, ports> table;
  std::array<std::atomic<int>, ports> releases{};
  std::array<std::atomic<bool>, ports> releaseOver{};
  std::atomic<int> started{0}, stopped{0};
  const auto waitFor = [](const std::atomic<int>& counter, int round) {
    while (counter.load() != round) std::this_thread::yield();
  };

  // Each side waits a little, differently from round to round, before it
  // goes: now the stop comes first, now the owner, now both at once.
  std::thread stop([&] {
    for (int round = 1; round <= rounds; ++round) {
      waitFor(started, round);
      pause(round % 11 * 40);
      table.releaseAll([&](int& port) {
        releases[static_cast<size_t>(port)].fetch_add(1);
        pause(round % 7 * 20);
        releaseOver[static_cast<size_t>(port)].store(true);
      });
      stopped.store(round);
    }
  });

  // Counted rather than asserted in the loop, so that the stop's thread
  // always finds its next round.
  int notFree = 0, releasedTwice = 0, wrongAnswer = 0, leftTooSoon = 0, stopFirst = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::array<PortReleaseTable<int, ports>::Entry, ports> entries;
    for (size_t port = 0; port < ports; ++port) {
      releases[port].store(0);
      releaseOver[port].store(false);
      entries[port] = table.enter([port](int& record) { record = static_cast<int>(port); });
      if (!entries[port].holds()) ++notFree;
    }

    started.store(round);
    pause(round % 13 * 40);
    std::array<bool, ports> kept{}, overWhenLeft{};
    for (size_t port = 0; port < ports; ++port) {
      kept[port] = entries[port].leave();
      overWhenLeft[port] = releaseOver[port].load();
    }
    waitFor(stopped, round);

    for (size_t port = 0; port < ports; ++port) {
      const int released = releases[port].load();
      if (released > 1) ++releasedTwice;
      if (kept[port] != (released == 0)) ++wrongAnswer;
      if (!kept[port] && !overWhenLeft[port]) ++leftTooSoon;
      if (!kept[port]) ++stopFirst;
    }
  }
  stop.join();

  EXPECT_EQ(notFree, 0) << "ports that found no free slot";
  EXPECT_EQ(releasedTwice, 0);
  EXPECT_EQ(wrongAnswer, 0) << "leave() answers that disagree with the stop";
  EXPECT_EQ(leftTooSoon, 0) << "owners that left while the stop still released their port";
  // How often the stop came first, for whoever reads the results: about a
  // third of the ports on a machine of two cores.
  RecordProperty("StopFirst", stopFirst);

  // And the table is whole after it all: a stop finds the new ports only.
  auto a = table.enter([](int& record) { record = 10; });
  auto b = table.enter([](int& record) { record = 11; });
  EXPECT_TRUE(a.holds() && b.holds());
  std::vector<int> released;
  table.releaseAll([&](int& port) { released.push_back(port); });
  EXPECT_EQ(released, (std::vector<int>{10, 11}));
}

}  // namespace
