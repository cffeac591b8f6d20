#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "testing/temp_folder.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool forever(std::chrono::milliseconds) { return true; }

// Two openings of one file exclude each other as two programs' would (the
// lock belongs to the open file, on every system): a second opening waits
// while its caller allows, then fails without writing, and the first
// opening's record stands whole.
TEST(AppendFile, AnotherOpeningWaitsForTheLockThenGivesUp) {
  const TempFolder dir;
  const std::string path = (dir / "lot.csv.issued").string();
  auto first = AppendFile::open(path);
  auto second = AppendFile::open(path);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();

  int asked = 0;
  Status inner;
  ASSERT_TRUE(first->append(
      [&](const AppendFile::Ending&) {
        inner = second->append([](const AppendFile::Ending&) { return std::string("second\r\n"); },
                               [&](std::chrono::milliseconds waited) {
                                 ++asked;
                                 return waited < std::chrono::milliseconds(50);
                               });
        return std::string("first\r\n");
      },
      forever));
  ASSERT_FALSE(inner);
  EXPECT_GT(asked, 1);
  EXPECT_EQ(inner.error().message().rfind("write " + path + ": locked by another program", 0), 0u)
      << inner.error().message();
  EXPECT_EQ(contents(path), "first\r\n");

  // Once the lock is free the second opening appends after the first's
  // record, which it sees as ended.
  ASSERT_TRUE(second->append(
      [](const AppendFile::Ending& e) { return std::to_string(e.Size) + (e.LineEnded ? " ended" : " open") + "\r\n"; },
      forever));
  EXPECT_EQ(contents(path), "first\r\n7 ended\r\n");
}

// In an append's `make` the file is read under that append's lock, on
// every system, and what was appended before shows.
TEST(AppendFile, ReadsInItsOwnAppend) {
  const TempFolder dir;
  const std::string path = (dir / "lot.csv.issued").string();
  auto file = AppendFile::open(path);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->append([](const AppendFile::Ending&) { return std::string("head\n"); }, forever));
  Expected<std::string> start = std::string(), range = std::string();
  ASSERT_TRUE(file->append(
      [&](const AppendFile::Ending& e) {
        start = file->readStart(3);
        range = file->readRange(2, e.Size);
        return std::string("next\n");
      },
      forever));
  ASSERT_TRUE(start) << start.error().message();
  ASSERT_TRUE(range) << range.error().message();
  EXPECT_EQ(*start, "hea");
  EXPECT_EQ(*range, "ad\n");
  EXPECT_EQ(contents(path), "head\nnext\n");
}

// A file moved away, or another put in its place, is told apart from the
// one that was opened, on every system.
TEST(AppendFile, KnowsWhetherItsPathStillNamesIt) {
  const TempFolder dir;
  const std::string path = (dir / "provision-results.csv").string();
  const std::string moved = (dir / "sent.csv").string();
  auto file = AppendFile::open(path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(file->atPath());
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  EXPECT_FALSE(file->atPath());
  std::ofstream(path) << "another";
  EXPECT_FALSE(file->atPath());
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(std::rename(moved.c_str(), path.c_str()), 0);
  EXPECT_TRUE(file->atPath());
}

}  // namespace
