#pragma once

#include <cerrno>
#include <unistd.h>

#include "platform/unique_handle.h"

struct FileDescriptorTraits {
  using Handle = int;
  static int none() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  static bool close(int fd) { return ::close(fd) == 0; }
};

// An owned file descriptor.
using FileDescriptor = UniqueHandle<FileDescriptorTraits>;

// Makes a system call again for as long as a signal interrupts it, that is
// while it fails with EINTR; returns what the last call returned.
template <class Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}
