#pragma once

#include <cstdint>

// Windows makes a console for a console program started from Explorer (a
// double-click in the folder that holds config.toml) and closes it the
// moment the program ends, taking its last words with it. A program whose
// console has no other process attached, whose standard streams are all
// that console, and whose console shows a window, therefore waits for Enter
// before it ends. Started from a shell (the shell shares the console), with
// a stream redirected, or by a program or scheduler that gives it a console
// without a visible window (where nobody could press Enter), it ends at once.

struct ConsoleState {
  uint32_t AttachedProcesses = 0;  // 0 when there is no console
  bool StreamsAreConsole = false;  // standard input, output and error all
  bool WindowVisible = false;      // the console has a window on the screen
};

// Whether the console was made for this process alone, for a user to read.
inline bool consoleClosesWithUs(const ConsoleState& state) {
  return state.AttachedProcesses == 1 && state.StreamsAreConsole && state.WindowVisible;
}

// When the console closes with us: asks for Enter on standard output and
// waits for it (or for the end of the input).
void holdConsoleIfOurs();
