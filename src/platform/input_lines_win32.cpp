#include "platform/input_lines.h"

#include <windows.h>

#include "platform/wide_text.h"

void readInputLines(const std::function<void(std::string_view)>& line, const std::function<void()>& tooLong) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  LineSplitter lines;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) {
    // A console: its keys as wide characters, whatever its code page.
    wchar_t buffer[1024];
    for (;;) {
      DWORD n = 0;
      if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &n, nullptr)) return;
      // Ctrl-C ends a read with nothing; a console itself never ends.
      if (n == 0) continue;
      lines.add(toUTF8(std::wstring_view(buffer, n)), line, tooLong);
    }
  }
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
    lines.add(std::string_view(buffer, n), line, tooLong);
  }
}
