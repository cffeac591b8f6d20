/*
 * Checks file reading at two levels. The fixture tests pass real files in a temporary folder
 * through readWholeFile. The ReadBounded tests put a lambda in place of the system, so that it can
 * report a wrong size, yield bytes without end or fail partway. Failures are compared by their
 * full message, which covers the step, the name and the cause together.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os_error.h"
#include "testing/temp_folder.h"

namespace {

// gtest builds a new fixture for each test, so files of one test are not seen by another.
class ReadWholeFile : public testing::Test {
protected:
  std::string path(const char* name) const { return (dir_ / name).string(); }

  TempFolder dir_;
};

TEST_F(ReadWholeFile, GivesEveryByteUnchanged) {
  std::string content;
  // 7 and 256 share no factor, so all 256 byte values occur, among them zero and the line ends
  // that a text mode could change.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
  content += "\r\n\r";
  {
    std::ofstream out(dir_ / "data.bin", std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // The limit equals the size, so this also shows that a file exactly at the limit is accepted.
  auto r = readWholeFile(path("data.bin"), content.size());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, content);
}

TEST_F(ReadWholeFile, EmptyFileIsNoFailure) {
  std::ofstream(dir_ / "empty").close();
  auto r = readWholeFile(path("empty"), 16);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "");
}

TEST_F(ReadWholeFile, MissingFileIsAnOpenFailure) {
  const std::string name = path("missing.toml");
  auto r = readWholeFile(name, 16);
  ASSERT_FALSE(r);
  // 2 is "file not found" on both systems.
  EXPECT_EQ(r.error().message(), "open " + name + ": " + systemErrorText(2));
  // The system's code sits one level down, in the cause; the outer error adds the step and the
  // name.
  ASSERT_TRUE(r.error().Cause);
  EXPECT_EQ(r.error().Cause->Code, systemErrorCode(2));
}

TEST_F(ReadWholeFile, FileBeyondTheLimitIsAReadFailure) {
  const std::string name = path("large.toml");
  std::ofstream(name, std::ios::binary) << std::string(1025, 'x');
  auto r = readWholeFile(name, 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + name + ": file is larger than the limit of 1024 bytes");
}

// The reading behind the limit, with the system played by the test.
struct BoundedRead {
  uint64_t Hint;     // the size the system reports
  size_t Available;  // bytes the file yields; SIZE_MAX: never ends
  size_t Max;
  const char* Error;  // expected message; null: the bytes come back
};

TEST(ReadBounded, StopsAtTheLimitWhateverTheFileSays) {
  constexpr size_t mib = size_t{1} << 20;
  // With no size reported the buffer starts at 65536 bytes, so 200000 bytes take it through 131072
  // to 200001. A reported 3 starts it at 4, then 8, then 11.
  const BoundedRead cases[] = {
      {0, 0, 10, nullptr},
      {10, 10, 10, nullptr},
      {0, 10, 10, nullptr},          // size unknown, as for a pipe
      {3, 10, 10, nullptr},          // grew since it was measured
      {0, 200000, 200000, nullptr},  // several regrowths
      {0, 11, 10, "read f: file is larger than the limit of 10 bytes"},
      {0, SIZE_MAX, 4 * mib, "read f: file is larger than the limit of 4 MiB"},  // a device of endless bytes
      {4 * mib, 4 * mib, 4 * mib - 1, "read f: file is larger than the limit of 4194303 bytes"},
  };
  for (const BoundedRead& c : cases) {
    SCOPED_TRACE(testing::Message() << "hint " << c.Hint << ", available " << c.Available << ", max " << c.Max);
    size_t given = 0;
    auto r = readBounded("f", c.Hint, c.Max, [&](std::span<char> buffer) -> Expected<size_t> {
      // Once all available bytes are given this is 0, which readBounded takes as the end of the
      // file.
      const size_t n = std::min(buffer.size(), c.Available - given);
      std::fill_n(buffer.begin(), n, static_cast<char>('a' + given % 26));
      given += n;
      return n;
    });
    // Nothing past the one byte that shows the file too large is read.
    EXPECT_LE(given, c.Max + 1);
    if (c.Error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.Error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->size(), c.Available);
    }
  }
}

TEST(ReadBounded, ReportedSizeBeyondTheLimitFailsBeforeAnyRead) {
  bool read = false;
  // Were the callback reached, its 0 would end the read as an empty success, so the failure can
  // come only from the reported size.
  auto r = readBounded("f", uint64_t{1} << 40, 100, [&](std::span<char>) -> Expected<size_t> {
    read = true;
    return 0;
  });
  ASSERT_FALSE(r);
  EXPECT_FALSE(read);
  EXPECT_EQ(r.error().message(), "read f: file is larger than the limit of 100 bytes");
}

TEST(ReadBounded, FailedReadNamesTheStepAndTheFile) {
  int reads = 0;
  auto r = readBounded("config.toml", 0, 100, [&](std::span<char> buffer) -> Expected<size_t> {
    // The first read succeeds, so this also shows that bytes already read are not returned when a
    // later read fails.
    if (++reads == 2) return fail(Error("device gone"));
    buffer[0] = 'a';
    return 1;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read config.toml: device gone");
}

}  // namespace
