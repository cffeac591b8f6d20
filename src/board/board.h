#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/device_result.h"

// The bench at a glance: what the station's terminal shows in place of
// scrolling result lines, as a pure function of what the station knows, so
// that it is tested as text. One row per socket (a USB location) seen since
// the start, in a stable order, above the device's relayed lines.

enum class SocketState { Empty, Opening, Writing, Waiting, Done };

struct SocketView {
  std::string Socket;  // the USB location; the port where the system tells none
  std::string Port;
  SocketState State = SocketState::Empty;
  DeviceResult Result = DeviceResult::Ok;  // with Done
  bool Recorded = true;                    // with Done
  std::string Unit;
  std::string FirstLine;                        // as the result line shows it: its secrets masked
  std::string ResultTime;                       // of the last result, "09:15:02"; empty before one
  std::chrono::steady_clock::time_point Since;  // when it began to wait for the answer
};

struct BoardView {
  int Devices = 0, Ok = 0, Failed = 0, NotRecorded = 0;
  // Units at their first attempt, and those of them that were ok.
  int FirstAttempts = 0, FirstAttemptsOk = 0;
  std::optional<size_t> UnitsLeft = {};  // with a lot
  bool ShowUnits = false;                // with a lot or a scanner
  std::string WaitingFor = {};           // "an adapter", "a scan", ...
  std::vector<SocketView> Sockets = {};  // in the board's order
};

// The narrowest board, and the rows it takes above the sockets' and below.
inline constexpr size_t boardMinWidth = 60;
inline constexpr size_t boardRowsBeyondSockets = 3;

// A device's text as the board's terminal shows it (a relayed line, a
// scanned label): escape sequences left out (a firmware's colours, or
// anything that would move the cursor or the scrolling region), and every
// other control character but the tab (C1 ones too), and each byte that is
// no UTF-8, shown as U+FFFD, so that nothing a device or a label sends draws
// over the board.
std::string terminalText(std::string_view text);

bool boardFits(size_t sockets, size_t width, size_t height);

// The board's lines, each at most `width` characters wide (sequences of
// colour, with `colour`, take none). ok and failed differ by more than
// colour: a mark ("[ ok ]", "[FAIL]") and the result's word.
std::vector<std::string> renderBoard(const BoardView& view, size_t width, std::chrono::steady_clock::time_point now,
                                     bool colour);
