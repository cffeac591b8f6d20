#include "platform/console_hold.h"

#include <windows.h>

#include "platform/handle_stream_win32.h"
#include "platform/streams.h"

namespace {

bool isConsole(DWORD stream) { return isConsoleHandle(GetStdHandle(stream)); }

ConsoleState currentConsole() {
  ConsoleState state;
  DWORD processes[2];
  state.AttachedProcesses = GetConsoleProcessList(processes, 2);
  state.StreamsAreConsole = isConsole(STD_INPUT_HANDLE) && isConsole(STD_OUTPUT_HANDLE) && isConsole(STD_ERROR_HANDLE);
  // A console made with CREATE_NO_WINDOW, or in a session without a
  // desktop, has no window, or one that is never shown.
  const HWND window = GetConsoleWindow();
  state.WindowVisible = window != nullptr && IsWindowVisible(window);
  return state;
}

}  // namespace

void holdConsoleIfOurs() {
  if (!consoleClosesWithUs(currentConsole())) return;
  standardOutput().write("Press Enter to close this window.\n");
  // The console gives a line at a time: the first read returns at Enter.
  wchar_t line[256];
  DWORD read = 0;
  ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), line, 256, &read, nullptr);
}
