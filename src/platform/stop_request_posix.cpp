#include "platform/stop_request.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Set once, read by the waiting thread.
std::atomic<std::function<void()>*> windowChanged{nullptr};

}  // namespace

void onStopRequest(std::function<void()> request) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Ignored unless someone asks: a window's change is no stop.
  sigaddset(&signals, SIGWINCH);
  // Threads started from here on inherit the mask, so the signals come to
  // the waiting thread alone.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, request = std::move(request)] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      if (signal != SIGWINCH) {
        request();
      } else if (auto* changed = windowChanged.load()) {
        (*changed)();
      }
    }
  }).detach();
}

void onWindowChange(std::function<void()> changed) {
  // For the life of the process: the waiting thread may be calling it.
  (void)windowChanged.exchange(new std::function<void()>(std::move(changed)));
}
