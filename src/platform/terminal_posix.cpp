/*
 * Decides whether standard output is a terminal fit for a drawn display, and asks the system for
 * its window size on each call. Size changes come through onWindowChange, so they arrive only in a
 * program that has called onStopRequest.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/stop_request.h"

namespace {

class PosixTerminal final : public Terminal {
public:
  TerminalSize size() const override {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_row, size.ws_col};
  }
  // SIGWINCH comes to the thread that waits for the stop signals.
  void onResize(std::function<void()> resized) override { onWindowChange(std::move(resized)); }
  // Nothing in the terminal's settings was changed here, so there is nothing to put back.
  void restore() override {}
};

}  // namespace

std::unique_ptr<Terminal> standardOutputTerminal() {
  if (!::isatty(STDOUT_FILENO)) return nullptr;
  const char* term = std::getenv("TERM");
  // An unset or empty TERM counts as dumb.
  if (!term || std::string_view(term).empty() || std::string_view(term) == "dumb") return nullptr;
  return std::make_unique<PosixTerminal>();
}
