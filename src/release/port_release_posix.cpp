#include "release/port_release_posix.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "release/port_release.h"

namespace {

// Ready before main runs: a handler may find it at any moment.
constinit HeldPorts heldPorts;

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void releaseAndStop(int signal) {
  releaseOpenPorts();
  // Then the signal's own action, so that whoever stopped the process sees
  // it ended by that signal.
  struct sigaction original {};
  original.sa_handler = SIG_DFL;
  sigemptyset(&original.sa_mask);
  (void)::sigaction(signal, &original, nullptr);
  (void)::raise(signal);  // delivered as the handler returns
}

}  // namespace

HeldPorts::Entry enterHeldPort(int descriptor, const termios& found) {
  return heldPorts.enter([&](HeldPort& port) {
    port.Descriptor = descriptor;
    port.Found = found;
    port.Exclusive.store(false);
  });
}

void releaseOpenPorts() {
  const int error = errno;
  heldPorts.releaseAll([](HeldPort& port) {
    if (port.Exclusive.load()) (void)::ioctl(port.Descriptor, TIOCNXCL);
    (void)::tcsetattr(port.Descriptor, TCSANOW, &port.Found);
    // Output that a stop cuts short would hold the close until it went.
    (void)::tcflush(port.Descriptor, TCOFLUSH);
    (void)::close(port.Descriptor);
  });
  errno = error;
}

void releasePortsOnStop() {
  struct sigaction action {};
  action.sa_handler = releaseAndStop;
  // One stop at a time.
  sigemptyset(&action.sa_mask);
  for (int signal : stopSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : stopSignals) {
    // Started ignoring it (nohup, a background job), the process goes on
    // ignoring it.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    (void)::sigaction(signal, &action, nullptr);
  }
}
