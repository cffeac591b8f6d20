/*
 * Checks that known codes give a text without a trailing line end, that unknown ones give their
 * number, and that the last error is read from the calling thread.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// The wording is the system's own and differs between systems and
// languages, so only the shape is checked.
TEST(SystemErrorText, KnownCodesGiveTheSystemMessage) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED}) {
    const std::string text = systemErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '\n') << code;
    EXPECT_NE(text.back(), '\r') << code;
    // Searching back from position 0 can match only at the start, so npos means the text is not
    // the fallback.
    EXPECT_EQ(text.rfind("winapi error #", 0), std::string::npos) << code;
  }
}

TEST(SystemErrorText, UnknownCodeGivesTheNumber) {
  EXPECT_EQ(systemErrorText(0x2000FFFF), "winapi error #536936447");
  // Above 0x7FFFFFFF: the number would come out negative if the code were printed as signed.
  EXPECT_EQ(systemErrorText(0xE0001234), "winapi error #3758101044");
}

TEST(SystemErrorText, LastErrorIsTheThreadsLastError) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(lastSystemErrorCode(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  const Error e = systemError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(e.Code, systemErrorCode(ERROR_ACCESS_DENIED));
  EXPECT_EQ(e.Text, systemErrorText(ERROR_ACCESS_DENIED));
}

}  // namespace
