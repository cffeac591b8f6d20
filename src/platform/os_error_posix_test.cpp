#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// What a user reads after "open config.toml: " or under "error" in the log:
// the C library's words for the code.
TEST(SystemErrorText, IsTheCLibrarysMessage) {
  const std::pair<int, std::string_view> texts[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EBUSY, "Device or resource busy"},
      {EIO, "Input/output error"},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(systemErrorText(static_cast<uint32_t>(code)), text);
}

TEST(SystemErrorText, LastErrorIsErrno) {
  errno = ENOENT;
  EXPECT_EQ(lastSystemErrorCode(), static_cast<uint32_t>(ENOENT));
  errno = EACCES;
  const Error e = lastSystemError();
  EXPECT_EQ(e.Code, systemErrorCode(EACCES));
  EXPECT_EQ(e.Text, "Permission denied");
}

}  // namespace
