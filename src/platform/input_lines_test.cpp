#include "platform/input_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LineSplitter, LinesAsAScannerTypesThem) {
  const struct {
    const char* Name;
    std::vector<std::string> Reads;
    std::vector<std::string> Lines;
  } cases[] = {
      {"LF", {"K-1\nK-2\n"}, {"K-1", "K-2"}},
      {"CR LF", {"K-1\r\nK-2\r\n"}, {"K-1", "K-2"}},
      {"a lone CR", {"K-1\rK-2\r"}, {"K-1", "K-2"}},
      {"CR LF in two reads", {"K-1\r", "\nK-2\n"}, {"K-1", "K-2"}},
      {"a line in pieces", {"K-", "1", "\n"}, {"K-1"}},
      {"no line end yet", {"K-1"}, {}},
      {"an empty line", {"\n\n"}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string& read : c.Reads) splitter.add(read, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, c.Lines);
  }
}

}  // namespace
