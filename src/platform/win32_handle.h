#pragma once

#include <windows.h>

#include <utility>

// A kernel handle closed with its owner. Both null and INVALID_HANDLE_VALUE
// mean "none", since the API returns one or the other on failure.
class Win32Handle {
public:
  Win32Handle() = default;
  explicit Win32Handle(HANDLE h) : Handle(h) {}
  ~Win32Handle() { close(); }
  Win32Handle(Win32Handle&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}
  Win32Handle& operator=(Win32Handle&& other) noexcept {
    if (this != &other) {
      close();
      Handle = std::exchange(other.Handle, nullptr);
    }
    return *this;
  }
  Win32Handle(const Win32Handle&) = delete;
  Win32Handle& operator=(const Win32Handle&) = delete;

  bool valid() const { return Handle != nullptr && Handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return Handle; }

  // Closes the handle once; false, with the system's last error set, when
  // CloseHandle fails. Closing no handle succeeds.
  bool close() {
    if (!valid()) return true;
    return CloseHandle(std::exchange(Handle, nullptr)) != 0;
  }

private:
  HANDLE Handle = nullptr;
};
