/*
 * Checks the board as plain text: each rendering test builds SocketView and BoardView values by
 * hand, passes them to renderBoard with a fixed width and time, and compares whole lines. No
 * terminal, thread or real clock takes part, so a change of a column width or a word in the rows
 * shows up here as a changed string. The other tests call terminalText and boardFits directly,
 * with inputs at the edges of what they accept.
 */
#include "board/board.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Result and Recorded keep their defaults, Ok and true, so a Done socket made here reads "[ ok ]
// ok" until a test changes them.
SocketView socket(std::string location, std::string port, SocketState state) {
  SocketView s;
  s.Socket = std::move(location);
  s.Port = std::move(port);
  s.State = state;
  return s;
}

TEST(Board, WhatItShows) {
  // A fixed time makes the count exact: Since is three seconds before it, so the row says "waiting
  // 3 s".
  const Clock::time_point now{100s};
  SocketView ok = socket("1-1.2", "/dev/ttyUSB0", SocketState::Done);
  ok.Unit = "K-0042";
  ok.FirstLine = "OK settings received";
  ok.ResultTime = "09:15:02";
  SocketView silent = socket("1-1.3", "/dev/ttyUSB1", SocketState::Done);
  silent.Result = DeviceResult::NoAnswer;
  silent.Unit = "K-0043";
  silent.ResultTime = "09:15:14";
  SocketView waiting = socket("1-1.4", "/dev/ttyUSB2", SocketState::Waiting);
  waiting.Unit = "K-0044";
  waiting.Since = now - 3s;
  SocketView windows = socket("Port_#0002.Hub_#0001", "COM5", SocketState::Done);
  windows.Result = DeviceResult::Ok;
  // Recorded is looked at before Result, so even an Ok result shows as "[FAIL] not recorded".
  windows.Recorded = false;
  windows.FirstLine = "echo: {\"password\":\"***\"}";

  // The header takes its numbers from these fields and does not count Sockets, which is why cases
  // below show a socket under "0 devices". The yield is 1 * 100 / 2, so 50%.
  BoardView three;
  three.Devices = 2;
  three.Ok = 1;
  three.Failed = 1;
  three.FirstAttempts = 2;
  three.FirstAttemptsOk = 1;
  three.UnitsLeft = 117;
  three.ShowUnits = true;
  three.WaitingFor = "an adapter";
  three.Sockets = {ok, silent, waiting};

  struct Case {
    const char* Name;
    BoardView View;
    size_t Width;
    std::vector<std::string> Lines;
  };
  const std::string rule80(80, '-');
  // The fixed columns with their blanks take 51, or 60 with UNIT. At width 70 without units the
  // first line gets 70 - 51 - 1 = 18 columns: 15 characters and "...". At width 60 with units
  // nothing is left, so its heading goes too.
  const Case cases[] = {
      {"empty",
       BoardView{.WaitingFor = "an adapter"},
       80,
       {"0 devices: 0 ok, 0 failed | waiting for an adapter",
        "SOCKET   PORT     STATE                    LAST     FIRST LINE", rule80}},
      {"three sockets: ok, failed, waiting",
       three,
       100,
       {"2 devices: 1 ok, 1 failed | first pass 50% | 117 units left | waiting for an adapter",
        "SOCKET   PORT     STATE                    UNIT     LAST     FIRST LINE",
        "1-1.2    ttyUSB0  [ ok ] ok                K-0042   09:15:02 OK settings received",
        "1-1.3    ttyUSB1  [FAIL] no-answer         K-0043   09:15:14",
        "1-1.4    ttyUSB2  [ .. ] waiting 3 s       K-0044", rule80}},
      {"a long first line cut to the width",
       BoardView{.Sockets = {ok}},
       70,
       {"0 devices: 0 ok, 0 failed", "SOCKET   PORT     STATE                    LAST     FIRST LINE",
        "1-1.2    ttyUSB0  [ ok ] ok                09:15:02 OK settings rec...", std::string(70, '-')}},
      {"not recorded, and a secret that shows masked only",
       BoardView{.NotRecorded = 1, .Sockets = {windows}},
       80,
       {"0 devices: 0 ok, 0 failed, 1 not recorded", "SOCKET   PORT     STATE                    LAST     FIRST LINE",
        "1.2      COM5     [FAIL] not recorded               echo: {\"password\":\"***\"}", rule80}},
      {"the narrowest terminal",
       three,
       60,
       {"2 devices: 1 ok, 1 failed | first pass 50% | 117 units le...",
        "SOCKET   PORT     STATE                    UNIT     LAST",
        "1-1.2    ttyUSB0  [ ok ] ok                K-0042   09:15:02",
        "1-1.3    ttyUSB1  [FAIL] no-answer         K-0043   09:15:14",
        "1-1.4    ttyUSB2  [ .. ] waiting 3 s       K-0044", std::string(60, '-')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto lines = renderBoard(c.View, c.Width, now, false);
    EXPECT_EQ(lines, c.Lines);
    // Bytes equal columns here only because these rows are ASCII and drawn without colour.
    for (const std::string& line : lines) EXPECT_LE(line.size(), c.Width) << line;
  }
}

// Colour marks the states, but the words and marks are the same without it,
// and take no width.
TEST(Board, ColourTakesNoWidth) {
  BoardView view;
  SocketView s = socket("1-1", "/dev/ttyUSB0", SocketState::Done);
  s.Result = DeviceResult::WriteFailed;
  view.Sockets = {s};
  const auto plain = renderBoard(view, 80, Clock::time_point{}, false);
  const auto coloured = renderBoard(view, 80, Clock::time_point{}, true);
  // Index 2 is the first socket, after the header and the headings. The state is padded to 24
  // columns before it is coloured, so five blanks stay inside the sequence, where the trimming of
  // trailing spaces does not reach them.
  EXPECT_EQ(coloured[2], "1-1      ttyUSB0  \x1b[31m[FAIL] write-failed     \x1b[0m");
  EXPECT_EQ(plain[2], "1-1      ttyUSB0  [FAIL] write-failed");
}

// A wide character takes two columns of the terminal: a row that counted
// it as one would overflow, wrap and move the board.
TEST(Board, WideCharactersTakeTwoColumns) {
  SocketView s = socket("1-1.2", "/dev/ttyUSB0", SocketState::Done);
  s.FirstLine = "\u8a2d\u5b9a\u3092\u53d7\u4fe1\u3057\u307e\u3057\u305f OK";  // nine wide, then " OK"
  s.ResultTime = "09:15:02";
  const auto lines = renderBoard(BoardView{.Sockets = {s}}, 70, Clock::time_point{}, false);
  // Of the 18 columns, 15 are left before "...". Seven wide characters take 14 and an eighth would
  // need 16, so one blank fills the gap.
  EXPECT_EQ(lines[2],
            "1-1.2    ttyUSB0  [ ok ] ok                09:15:02 "
            "\u8a2d\u5b9a\u3092\u53d7\u4fe1\u3057\u307e ...");
}

// Nothing that a device sends draws over the board.
TEST(Board, TerminalText) {
  // Some literals are split after a hex escape, since C++ would otherwise read the digits that
  // follow as part of it.
  const struct {
    std::string_view Text, Shown;
  } cases[] = {
      {"plain \t text é", "plain \t text é"},
      {"\x1b[0;32mI (123) wifi: up\x1b[0m", "I (123) wifi: up"},
      {"a\x1b[2J\x1b[1;1Hb\x1b[rc", "abc"},
      {"title\x1b]0;owned\x07 after", "title after"},
      {"title\x1b]0;owned\x1b\\ after", "title after"},
      {"saved\x1b"
       "7cursor\x1b"
       "8",
       "savedcursor"},
      {"bell\x07 back\x08 del\x7f", "bell\xEF\xBF\xBD back\xEF\xBF\xBD del\xEF\xBF\xBD"},
      {"C1 \xC2\x9B"
       "2J csi\xC2\x80\xC2\x9F",
       "C1 \xEF\xBF\xBD"
       "2J csi\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"eight-bit \x9B"
       "2J csi",
       "eight-bit \xEF\xBF\xBD"
       "2J csi"},
      {"no UTF-8 \xFF\xE2\x82", "no UTF-8 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"no-break\xC2\xA0space \xE2\x82\xAC", "no-break\xC2\xA0space \xE2\x82\xAC"},
      {"cut short \x1b[12", "cut short "},
      {"ends in \x1b", "ends in "},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalText(c.Text), c.Shown) << c.Text;
}

TEST(Board, WhenItFits) {
  // Three sockets need 3 + 3 = 6 rows, and 60 columns is the least width, so this is the smallest
  // terminal that passes.
  EXPECT_TRUE(boardFits(3, 60, 6));
  EXPECT_FALSE(boardFits(3, 60, 5)) << "fewer rows than sockets and three";
  EXPECT_FALSE(boardFits(3, 59, 40)) << "fewer than 60 columns";
}

}  // namespace
