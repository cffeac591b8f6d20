#include "release/port_release_table.h"

#include <gtest/gtest.h>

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

}  // namespace
