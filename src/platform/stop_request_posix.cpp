#include "platform/stop_request.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

void onStopRequest(std::function<void()> request) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads started from here on inherit the mask, so the signals come to
  // the waiting thread alone.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, request = std::move(request)] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) == 0) request();
    }
  }).detach();
}
