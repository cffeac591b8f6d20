#include "framing/line_framer.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace {

// One read: its bytes, or nothing for a read that failed.
using Read = std::optional<std::string>;
const Read failed = std::nullopt;

// The lines that the reads give; with `relay`, the settled bytes are taken
// after every read, as a relay does, and each line is what was taken of it
// and its rest.
std::vector<std::string> frame(const std::vector<Read>& reads, bool relay = false) {
  LineFramer framer;
  std::vector<std::string> lines;
  std::string taken;
  for (const Read& read : reads) {
    if (read)
      framer.add(*read);
    else
      framer.interrupt();
    if (!framer.lineReady() && relay) {
      taken += framer.settled();
      framer.dropSettled();
    }
    // A cut frame may leave a whole line behind.
    while (framer.lineReady()) {
      taken += framer.takeLine();
      lines.push_back(std::exchange(taken, {}));
    }
  }
  return lines;
}

TEST(LineFramer, LinesFromReads) {
  struct Case {
    const char* Name;
    std::vector<Read> Reads;
    std::vector<std::string> Lines;
  };
  const std::string endless(maxLineSize + 10, 'e');
  const std::string nearBound(maxLineSize - 2, 'n');
  const Case cases[] = {
      {"CR LF", {"OK\r\n"}, {"OK"}},
      {"LF", {"OK\n"}, {"OK"}},
      {"lone CR", {"OK\r"}, {"OK"}},
      {"LF CR", {"OK\n\r"}, {"OK"}},
      {"at most two trimmed", {"abc\r\n\r\n"}, {"abc\r\n"}},
      {"CR LF alone is a CR", {"\r\n"}, {"\r"}},
      {"a lone line end is no line", {"\n", "\r", "x\n"}, {"x"}},
      {"CR and LF split after a line", {"OK\r", "\n", "next\n"}, {"OK", "next"}},
      {"CR and LF split with nothing before", {"\r", "\n"}, {}},
      {"a line in pieces", {"O", "K", "\r\n"}, {"OK"}},
      {"only a read's end counts", {"ab\r\ncd", "e\r\n"}, {"ab\r\ncde"}},
      {"an empty read ends a line untrimmed", {"ab", "", "c\n"}, {"ab", "c"}},
      {"a failed read too", {"ab", failed, "c\n"}, {"ab", "c"}},
      {"nothing gathered, nothing ends", {"", failed, "c\n"}, {"c"}},
      {"an endless line is cut at the bound",
       {endless.substr(0, maxLineSize), "ee\n"},
       {endless.substr(0, maxLineSize), "ee"}},
      {"a frame past the bound is cut after its last line end", {nearBound + "\r\nabc", "def"}, {nearBound, "abcdef"}},
      {"a cut that leaves a lone line end gives no line",
       {std::string(1, '\n').append(endless, 0, maxLineSize), "\n"},
       {endless.substr(0, maxLineSize)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Read> reads = c.Reads;
    reads.push_back(failed);  // the end of the stream ends the last frame
    EXPECT_EQ(frame(reads), c.Lines);
    EXPECT_EQ(frame(reads, true), c.Lines) << "taking the settled part changes nothing";
  }
}

// Only a line cut at the bound in the middle of its text goes on in the
// next line; a line that a line end or a read's end ends does not.
TEST(LineFramer, TellsALineCutInItsText) {
  struct Case {
    const char* Name;
    std::string Read;
    bool Cut;
  };
  const Case cases[] = {
      {"ended", "OK\r\n", false},
      {"at the bound without a line end", std::string(maxLineSize + 5, 'x'), true},
      {"past the bound after a line end", std::string(maxLineSize - 2, 'x') + "\r\nabc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LineFramer framer;
    framer.add(c.Read);
    ASSERT_TRUE(framer.lineReady());
    EXPECT_EQ(framer.lineCut(), c.Cut);
    (void)framer.takeLine();
    EXPECT_FALSE(framer.lineCut());
  }
}

// Lines of every kind in reads of every size, some frames far past the
// bound: a relay that takes the settled bytes as they come gets the same
// lines, byte for byte. A frame that a read ends at a line end is a line
// whatever its size; no other frame grows past the bound.
TEST(LineFramer, SettledBytesAreTheLinesFront) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::minstd_rand random(seed);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::string sent;
    while (sent.size() < 3 * maxLineSize) {
      sent.append(below(8) == 0 ? maxLineSize - 500 + below(1000) : below(80), static_cast<char>('a' + below(26)));
      for (size_t ends = below(4); ends > 0; --ends) sent += "\r\n"[below(2)];
    }
    std::vector<Read> reads;
    for (size_t at = 0; at < sent.size();) {
      const size_t n = below(3) == 0 ? 1 + below(4) : 1 + below(lineReadBufferSize);
      reads.push_back(sent.substr(at, n));
      at += n;
    }
    reads.push_back(failed);
    const auto lines = frame(reads);
    EXPECT_TRUE(frame(reads, true) == lines);
    for (const auto& line : lines) EXPECT_LT(line.size(), maxLineSize + lineReadBufferSize);
  }
}

}  // namespace
