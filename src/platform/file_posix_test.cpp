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
  auto r = readWholeFile(dir.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + dir.string() + ": " + systemErrorText(EISDIR));
}

}  // namespace
