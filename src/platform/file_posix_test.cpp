#include "platform/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/os_error.h"
#include "testing/temp_folder.h"

namespace {

// A directory opens for reading here; the read then fails.
TEST(ReadWholeFilePosix, DirectoryIsAReadFailure) {
  const TempFolder dir;
  auto r = readWholeFile(dir.string(), 16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + dir.string() + ": " + systemErrorText(EISDIR));
}

// A device of endless bytes in place of the file is read up to the limit.
TEST(ReadWholeFilePosix, EndlessDeviceStopsAtTheLimit) {
  auto r = readWholeFile("/dev/zero", 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read /dev/zero: file is larger than the limit of 1 MiB");
}

// Read as a regular file only: what is none is refused before anything could
// wait for a writer, a terminal or the kernel.
TEST(ReadWholeFilePosix, RegularOnlyRefusesWhatIsNoRegularFile) {
  const TempFolder dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string Path, Cause;
  } cases[] = {
      {fifo, "not a regular file"},  // no writer: opening it would wait for one
      {"/dev/null", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      // Says it is regular. (Not a file of /proc/self, which user-mode QEMU
      // makes up.)
      {"/proc/uptime", "not a regular file"},
      {dir.string(), systemErrorText(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    // Were the open or a read to wait, a writer lets it go on, and the test
    // fails rather than hangs.
    auto read = std::async(std::launch::async, [&] { return readWholeFile(c.Path, 16, FileTypes::RegularOnly); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits";
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    auto r = read.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read " + c.Path + ": " + c.Cause);
  }
}

TEST(ReadWholeFilePosix, RegularOnlyFollowsSymbolicLinks) {
  const TempFolder dir;
  std::ofstream(dir / "real.toml", std::ios::binary) << "a = 1\n";
  std::filesystem::create_symlink(dir / "real.toml", dir / "config.toml");
  auto r = readWholeFile((dir / "config.toml").string(), 16, FileTypes::RegularOnly);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "a = 1\n");

  std::filesystem::create_symlink("/dev/null", dir / "device.toml");
  auto device = readWholeFile((dir / "device.toml").string(), 16, FileTypes::RegularOnly);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), "read " + (dir / "device.toml").string() + ": not a regular file");
}

}  // namespace
