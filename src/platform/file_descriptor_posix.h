#pragma once

#include <unistd.h>
#include <chrono>
#include <string_view>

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

// Writes all of `bytes`, going on after a short write. A descriptor in
// non-blocking mode that cannot take more at once is waited for until it
// can, so that nothing is dropped however the descriptor was handed to us.
// Returns 0, or the system's error code of the write that failed (EIO when
// the far end hung up).
int writeAll(int fd, std::string_view bytes);

// The same, but a descriptor that takes no byte for `stallLimit` fails the
// write with ETIMEDOUT.
int writeAll(int fd, std::string_view bytes, std::chrono::milliseconds stallLimit);
