#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/append_file.h"
#include "testing/temp_folder.h"

namespace {

bool forever(std::chrono::milliseconds) { return true; }

// Windows' lock keeps out another handle's reads: a read while another
// opening (another station) appends waits for that append to end, then
// reads it whole, where it would fail with a lock violation.
TEST(AppendFile, AReadWaitsForAnotherOpeningsAppend) {
  const TempFolder dir;
  const std::string path = (dir / "provision-results.csv").string();
  auto first = AppendFile::open(path);
  auto second = AppendFile::open(path);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(first->append([](const AppendFile::Ending&) { return std::string("head\r\n"); }, forever));

  const struct {
    const char* Name;
    std::string Appended;
    std::function<Expected<std::string>()> Read;
    std::string Shows;
  } cases[] = {
      {"its start", "one\r\n", [&] { return first->readStart(1024); }, "head\r\none\r\n"},
      {"a range", "two\r\n", [&] { return first->readRange(11, 1024); }, "two\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::promise<void> locked;
    std::thread holder([&] {
      (void)second->append(
          [&](const AppendFile::Ending&) {
            locked.set_value();
            // Long enough for the read to find the lock held.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return c.Appended;
          },
          forever);
    });
    locked.get_future().wait();
    const auto read = c.Read();
    holder.join();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.Shows);
  }
}

}  // namespace
