/*
 * Writes a whole byte string to a descriptor, polling for room whenever a non-blocking one refuses
 * more.
 */
#include "platform/file_descriptor_posix.h"

#include <poll.h>
#include <cerrno>

#include "platform/retry_posix.h"

// A negative timeout lets poll wait without limit.
int writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes, std::chrono::milliseconds(-1)); }

int writeAll(int fd, std::string_view bytes, std::chrono::milliseconds stallLimit) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return EIO;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd p{fd, POLLOUT, 0};
    // The limit starts anew with each wait, so it bounds one stall and not the whole write.
    const int ready = retryOnInterrupt([&] { return ::poll(&p, 1, static_cast<int>(stallLimit.count())); });
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) return EIO;
  }
  return 0;
}
