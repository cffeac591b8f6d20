#include "platform/terminal.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

class ConsoleTerminal final : public Terminal {
public:
  ConsoleTerminal(HANDLE console, DWORD mode) : console_(console), mode_(mode) {}

  TerminalSize size() const override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console_, &info)) return {};
    return {static_cast<size_t>(info.srWindow.Bottom - info.srWindow.Top + 1),
            static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1)};
  }

  // The console tells a change of its window's size only to a reader of
  // its input, which the scanner may be: its size is looked at each second,
  // by a thread that lives as long as the process (as the terminal does).
  void onResize(std::function<void()> resized) override {
    const std::lock_guard lock(watch_->Mutex);
    watch_->Resized = std::move(resized);
    if (watching_) return;
    watching_ = true;
    std::thread([this, watch = watch_] {
      TerminalSize seen = size();
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const TerminalSize now = size();
        if (now.Rows != seen.Rows || now.Columns != seen.Columns) {
          const std::lock_guard lock(watch->Mutex);
          if (watch->Resized) watch->Resized();
        }
        seen = now;
      }
    }).detach();
  }

  void restore() override {
    if (!restored_.exchange(true)) (void)SetConsoleMode(console_, mode_);
  }

private:
  struct Watch {
    std::mutex Mutex;
    std::function<void()> Resized;
  };
  std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
  bool watching_ = false;
  HANDLE console_;
  DWORD mode_;
  std::atomic<bool> restored_{false};
};

}  // namespace

std::unique_ptr<Terminal> standardOutputTerminal() {
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return nullptr;
  if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT)) return nullptr;
  return std::make_unique<ConsoleTerminal>(console, mode);
}
