#pragma once

#include <windows.h>

#include "platform/unique_handle.h"

struct Win32HandleTraits {
  using Handle = HANDLE;
  static HANDLE none() { return nullptr; }
  // The API returns one or the other of these on failure.
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool close(HANDLE h) { return CloseHandle(h) != 0; }
};

// A kernel handle closed with its owner.
using Win32Handle = UniqueHandle<Win32HandleTraits>;
