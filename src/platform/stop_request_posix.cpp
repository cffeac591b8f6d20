#include "platform/stop_request.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Called by the waiting thread under the lock, so that whoever replaces it
// knows that the old one is no longer running.
struct WindowWatch {
  std::mutex Mutex;
  std::function<void()> Changed;
};

WindowWatch& windowWatch() {
  static WindowWatch* watch = new WindowWatch;  // for the life of the process
  return *watch;
}

}  // namespace

void onStopRequest(std::function<void()> request) {
  sigset_t signals;
  sigemptyset(&signals);
  // Every signal that would otherwise end the program where it stands: a
  // terminal's Ctrl-\ (SIGQUIT) and its closing (SIGHUP) as well as Ctrl-C.
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGQUIT);
  // Under nohup the program is to outlive its terminal: a blocked SIGHUP
  // would come to sigwait even though it is ignored.
  struct sigaction hangUp {};
  if (::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) sigaddset(&signals, SIGHUP);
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
      } else {
        WindowWatch& watch = windowWatch();
        const std::lock_guard lock(watch.Mutex);
        if (watch.Changed) watch.Changed();
      }
    }
  }).detach();
}

void onWindowChange(std::function<void()> changed) {
  WindowWatch& watch = windowWatch();
  const std::lock_guard lock(watch.Mutex);
  watch.Changed = std::move(changed);
}
