#include "platform/file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "platform/os_error.h"
#include "testing/temp_folder.h"

namespace {

// Names are UTF-8 in the program and UTF-16 for the system.
TEST(ReadWholeFileWin32, OpensNamesBeyondASCII) {
  const TempFolder dir;
  const std::filesystem::path file = dir / std::filesystem::path(L"configuraci\u00f3n \u20ac.toml");
  std::ofstream(file, std::ios::binary) << "a = 1\r\n";
  auto r = readWholeFile((dir / "").string() + "configuraci\xC3\xB3n \xE2\x82\xAC.toml", 64);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "a = 1\r\n");
}

// NUL opens as a device: read as a regular file only, it is refused.
TEST(ReadWholeFileWin32, RegularOnlyRefusesADevice) {
  auto any = readWholeFile("NUL", 16);
  ASSERT_TRUE(any) << any.error().message();
  EXPECT_EQ(*any, "");
  auto r = readWholeFile("NUL", 16, FileTypes::RegularOnly);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read NUL: not a regular file");
}

TEST(ReadWholeFileWin32, DirectoryIsAnOpenFailure) {
  const TempFolder dir;
  auto r = readWholeFile(dir.string(), 16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + dir.string() + ": " + systemErrorText(ERROR_ACCESS_DENIED));
}

}  // namespace
