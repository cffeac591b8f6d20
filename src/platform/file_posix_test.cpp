#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/os_error.h"

namespace {

// A directory opens for reading here; the read then fails.
TEST(ReadWholeFilePosix, DirectoryIsAReadFailure) {
  std::random_device random;
  const auto dir = std::filesystem::temp_directory_path() / ("provision-dir-" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  auto r = readWholeFile(dir.string());
  std::filesystem::remove(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + dir.string() + ": " + systemErrorText(EISDIR));
}

}  // namespace
