#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "platform/append_file.h"
#include "platform/file_descriptor_posix.h"
#include "testing/temp_folder.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool forever(std::chrono::milliseconds) { return true; }

// A write that the disk takes only in part (here: the file size limit, as a
// full disk would) leaves the file as it was, so that the next record does
// not run into half of this one.
TEST(AppendFile, AFailedAppendLeavesTheFileAsItWas) {
  const TempFolder dir;
  const std::string path = (dir / "records.csv").string();
  auto file = AppendFile::open(path);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->append([](const AppendFile::Ending&) { return std::string("first\r\n"); }, forever));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = file->append([](const AppendFile::Ending&) { return std::string(100, 'x') + "\r\n"; }, forever);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("write " + path + ": ", 0), 0u) << failed.error().message();
  EXPECT_EQ(contents(path), "first\r\n");

  ASSERT_TRUE(file->append([](const AppendFile::Ending& e) { return std::string(e.LineEnded ? "" : "!") + "next\r\n"; },
                           forever));
  EXPECT_EQ(contents(path), "first\r\nnext\r\n");
}

// A lock that another program holds is waited for only while the caller
// says so; the failure names the file and the lock's holder.
TEST(AppendFile, ALockHeldElsewhereIsWaitedForABoundedTime) {
  const TempFolder dir;
  const std::string path = (dir / "records.csv").string();
  auto file = AppendFile::open(path);
  ASSERT_TRUE(file);
  const FileDescriptor other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  int asked = 0;
  auto held = file->append([](const AppendFile::Ending&) { return std::string("record\r\n"); },
                           [&](std::chrono::milliseconds waited) {
                             ++asked;
                             return waited < std::chrono::milliseconds(50);
                           });
  ASSERT_FALSE(held);
  EXPECT_GT(asked, 1);
  EXPECT_EQ(held.error().message().rfind(
                "write " + path + ": locked by another program (process " + std::to_string(::getpid()) + ") for 0.", 0),
            0u)
      << held.error().message();
  EXPECT_EQ(contents(path), "");
  ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
  EXPECT_TRUE(file->append([](const AppendFile::Ending&) { return std::string("record\r\n"); }, forever));
}

}  // namespace
