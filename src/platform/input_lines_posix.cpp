/*
 * Feeds standard input to one LineSplitter in blocks of up to 4096 bytes, until read returns 0 or
 * fails other than by an interrupt.
 */
#include "platform/input_lines.h"

#include <unistd.h>

#include "platform/retry_posix.h"

void readInputLines(const std::function<void(std::string_view)>& line, const std::function<void()>& tooLong) {
  LineSplitter lines;
  char buffer[4096];
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(STDIN_FILENO, buffer, sizeof buffer); });
    if (n <= 0) return;
    lines.add(std::string_view(buffer, static_cast<size_t>(n)), line, tooLong);
  }
}
