/*
 * Runs a table of cases through LineSplitter, each read as one add call, and compares the lines
 * and the number of tooLong calls.
 */
#include "platform/input_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LineSplitter, LinesAsAScannerTypesThem) {
  // The longest line that is kept and the shortest that is dropped, 1024 and 1025 bytes.
  const std::string bound(maxInputLine, 'x'), past(maxInputLine + 1, 'x');
  // In the tab case the two labels leave 8 bytes pending, so the 1017th x drops the line; K-3 goes
  // with it, as the first line end comes only after it, and K-4 is kept.
  const struct {
    const char* Name;
    std::vector<std::string> Reads;
    std::vector<std::string> Lines;
    int TooLong;
  } cases[] = {
      {"LF", {"K-1\nK-2\n"}, {"K-1", "K-2"}, 0},
      {"CR LF", {"K-1\r\nK-2\r\n"}, {"K-1", "K-2"}, 0},
      {"a lone CR", {"K-1\rK-2\r"}, {"K-1", "K-2"}, 0},
      {"CR LF in two reads", {"K-1\r", "\nK-2\n"}, {"K-1", "K-2"}, 0},
      {"a line in pieces", {"K-", "1", "\n"}, {"K-1"}, 0},
      {"no line end yet", {"K-1"}, {}, 0},
      {"an empty line", {"\n\n"}, {"", ""}, 0},
      {"a line at the bound", {bound + "\n"}, {bound}, 0},
      {"a line past it is dropped, the next kept", {past + "\nK-1\n"}, {"K-1"}, 1},
      {"past it in pieces, told once", {bound, "xx", bound, "\r\nK-1\r\n"}, {"K-1"}, 1},
      {"each line past it told", {past + "\n" + past + "\r" + bound + "\n"}, {bound}, 2},
      {"no line end ever, as from /dev/zero", {std::string(4096, '\0'), std::string(4096, '\0')}, {}, 1},
      {"a scanner that ends labels with a tab", {"K-1\t", "K-2\t", bound, "K-3\n", "K-4\n"}, {"K-4"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LineSplitter splitter;
    // Holds copies, since each view points into the splitter's buffer, which is cleared after the
    // callback.
    std::vector<std::string> lines;
    int tooLong = 0;
    for (const std::string& read : c.Reads)
      splitter.add(
          read, [&](std::string_view l) { lines.emplace_back(l); }, [&] { ++tooLong; });
    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(tooLong, c.TooLong);
  }
}

}  // namespace
