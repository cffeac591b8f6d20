/*
 * Fills a string from getrandom, going on after short results and interrupts; any other failure
 * returns the system's error and no partial bytes, and a count of zero makes no call.
 */
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.h"

Expected<std::string> randomBytes(size_t count) {
  std::string bytes(count, '\0');
  for (size_t got = 0; got < count;) {
    const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error("getrandom", lastSystemError()));
    }
    got += static_cast<size_t>(n);
  }
  return bytes;
}
