/*
 * Feeds DeviceLines lists of reads and checks both the lines it gives and the text it still holds,
 * with cases for line ends, split reads and the size bound.
 */
#include "framing/device_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lines of the reads, a cut one marked with a "+" after it.
std::vector<std::string> linesOf(const std::vector<std::string>& reads, std::string* pending = nullptr) {
  // One object takes all the reads, so that text and the memory of a cut carry over from one read
  // to the next.
  DeviceLines lines;
  std::vector<std::string> out;
  for (const std::string& read : reads)
    lines.add(read, [&](std::string_view line, bool cut) { out.push_back(std::string(line) + (cut ? "+" : "")); });
  // Copied, because the view ends with `lines`.
  if (pending) *pending = lines.pending();
  return out;
}

TEST(DeviceLines, EachLineEndEndsALine) {
  struct Case {
    const char* Name;
    std::vector<std::string> Reads;
    std::vector<std::string> Lines;
    std::string Pending;
  };
  const std::string bound(maxLineSize, 'x');
  // In "cut across reads" the first read is one byte short of the bound; the "x" fills it and
  // causes the cut, and "y" stays pending. In the last case the cut comes before any line end is
  // seen, so the CR gives an empty line and the LF after it gives none.
  const Case cases[] = {
      {"CR LF", {"OK\r\n"}, {"OK"}, ""},
      {"LF, CR, LF CR", {"a\nb\rc\n\r"}, {"a", "b", "c"}, ""},
      {"a line out before the read ends", {"Rebooting\r\nLogin: "}, {"Rebooting"}, "Login: "},
      {"a line in pieces", {"O", "K", "\r", "\n"}, {"OK"}, ""},
      {"blank lines left out", {"\r\n\r\nOK\r\n\n"}, {"OK"}, ""},
      {"nothing ended", {"garbage"}, {}, "garbage"},
      {"cut at the bound, the rest goes on", {bound + "tail\r\n"}, {bound + "+", "tail"}, ""},
      {"cut across reads", {bound.substr(1), "xy"}, {bound + "+"}, "y"},
      {"a cut line that ends right there still ends", {bound, "\r\nnext\n"}, {bound + "+", "", "next"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string pending;
    EXPECT_EQ(linesOf(c.Reads, &pending), c.Lines);
    EXPECT_EQ(pending, c.Pending);
  }
}

}  // namespace
