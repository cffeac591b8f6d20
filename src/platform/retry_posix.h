#pragma once

#include <cerrno>

// Makes a system call again for as long as a signal interrupts it, that is
// while it fails with EINTR; returns what the last call returned.
template <class Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}
