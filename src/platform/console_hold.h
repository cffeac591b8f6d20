#pragma once

#include <cstdint>

// Windows makes a console for a console program started from Explorer (a
// double-click in the folder that holds config.toml) and closes it the
// moment the program ends, taking its last words with it. A program whose
// console has no other process attached, and whose standard streams are all
// that console, therefore waits for Enter before it ends. Started from a
// shell (the shell shares the console) or with a stream redirected, it ends
// at once.

struct ConsoleState {
  uint32_t AttachedProcesses = 0;  // 0 when there is no console
  bool StreamsAreConsole = false;  // standard input, output and error all
};

// Whether the console was made for this process alone.
inline bool consoleClosesWithUs(const ConsoleState& state) {
  return state.AttachedProcesses == 1 && state.StreamsAreConsole;
}

// The console as it stands; no console on systems other than Windows.
ConsoleState currentConsole();

// When the console closes with us: asks for Enter on standard output and
// waits for it (or for the end of the input).
void holdConsoleIfOurs();
