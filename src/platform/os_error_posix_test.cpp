#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(SystemErrorText, IsTheStrerrorText) {
  for (int code : {ENOENT, EACCES, EBUSY}) EXPECT_EQ(systemErrorText(static_cast<uint32_t>(code)), std::strerror(code));
}

TEST(SystemErrorText, LastErrorIsErrno) {
  errno = ENOENT;
  EXPECT_EQ(lastSystemErrorCode(), static_cast<uint32_t>(ENOENT));
  errno = EACCES;
  const Error e = lastSystemError();
  EXPECT_EQ(e.Code, systemErrorCode(EACCES));
  EXPECT_EQ(e.Text, std::strerror(EACCES));
}

}  // namespace
