#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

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

}  // namespace
