/*
 * Gives a demo one way out: a signal or its own call both lead to end(), which deletes the folder
 * at most once.
 */
#include "demo_scene.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/streams.h"

namespace demo {

namespace {

std::filesystem::path folder;
std::atomic<bool> removed{false};

void endOnSignals(sigset_t signals) {
  int signal = 0;
  sigwait(&signals, &signal);
  say("stopped");
  // The shell's convention for a death by signal: SIGINT is 2, so the status is 130.
  end(128 + signal);
}

}  // namespace

void say(const std::string& text) { standardError().write("demo: " + text + "\n"); }

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  // Threads started later inherit this mask, which leaves the signals pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void removeAtEnd(std::filesystem::path path, sigset_t signals) {
  folder = std::move(path);
  std::thread(endOnSignals, signals).detach();
}

void folderRemoved() { removed = true; }

void end(int status) {
  // Only the first caller sees false here, so two threads ending together do not both delete.
  if (!removed.exchange(true)) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::_Exit(status);
}

}  // namespace demo
