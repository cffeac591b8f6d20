#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Standard output as a terminal that takes ANSI sequences (cursor moves,
// colours, a scrolling region), for a display drawn in place. On Windows the
// console takes them once its virtual-terminal processing is on (Windows 10
// and later), which the terminal turns on and puts back as it was.
struct TerminalSize {
  size_t Rows = 0;
  size_t Columns = 0;
};

class Terminal {
public:
  virtual ~Terminal() = default;
  virtual TerminalSize size() const = 0;
  // Calls `resized` (on a thread of its own) when the terminal's size
  // changes, until it is replaced; nullptr calls nothing more, and returns
  // once a call under way has returned.
  virtual void onResize(std::function<void()> resized) = 0;
  // Puts back what the terminal was set to before: once, when the program
  // ends.
  virtual void restore() = 0;
};

// The terminal that standard output is; nothing when it is none (a pipe, a
// file, a service's journal), a terminal that takes no sequences (TERM=dumb),
// or a console that cannot be set to take them.
std::unique_ptr<Terminal> standardOutputTerminal();
