#include "platform/stop_request.h"

#include <windows.h>

namespace {

std::function<void()>* stopRequest = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  (*stopRequest)();
  return TRUE;
}

}  // namespace

void onStopRequest(std::function<void()> request) {
  stopRequest = new std::function<void()>(std::move(request));  // for the life of the process
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// The console's window is watched by its terminal (terminal_win32.cpp).
void onWindowChange(std::function<void()>) {}
