#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os_error.h"
#include "testing/temp_folder.h"

namespace {

class ReadWholeFile : public testing::Test {
protected:
  std::string path(const char* name) const { return (dir_ / name).string(); }

  TempFolder dir_;
};

TEST_F(ReadWholeFile, GivesEveryByteUnchanged) {
  std::string content;
  for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
  content += "\r\n\r";
  {
    std::ofstream out(dir_ / "data.bin", std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  auto r = readWholeFile(path("data.bin"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, content);
}

TEST_F(ReadWholeFile, EmptyFileIsNoFailure) {
  std::ofstream(dir_ / "empty").close();
  auto r = readWholeFile(path("empty"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "");
}

TEST_F(ReadWholeFile, MissingFileIsAnOpenFailure) {
  const std::string name = path("missing.toml");
  auto r = readWholeFile(name);
  ASSERT_FALSE(r);
  // 2 is "file not found" on both systems.
  EXPECT_EQ(r.error().message(), "open " + name + ": " + systemErrorText(2));
  ASSERT_TRUE(r.error().Cause);
  EXPECT_EQ(r.error().Cause->Code, 2);
}

}  // namespace
