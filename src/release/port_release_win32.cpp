#include "release/port_release_win32.h"

#include "release/port_release.h"

namespace {

// Ready before main runs: the handler may find it at any moment.
constinit HeldPorts heldPorts;

// Runs on a thread of its own, made for the event. The default handler that
// comes after ends the process with the status the event gives.
BOOL WINAPI releaseOnConsoleEvent(DWORD) {
  releaseOpenPorts();
  return FALSE;
}

}  // namespace

HeldPorts::Entry enterHeldPort(HANDLE port, const DCB& found) {
  return heldPorts.enter([&](HeldPort& held) {
    held.Port = port;
    held.Found = found;
  });
}

void releaseOpenPorts() {
  const DWORD error = GetLastError();
  heldPorts.releaseAll([](HeldPort& held) {
    (void)SetCommState(held.Port, &held.Found);
    (void)CloseHandle(held.Port);
  });
  SetLastError(error);
}

void releasePortsOnStop() { (void)SetConsoleCtrlHandler(releaseOnConsoleEvent, TRUE); }
