#include "platform/streams.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/file_descriptor_posix.h"
#include "platform/retry_posix.h"

namespace {

class FileDescriptorStream final : public OutputStream {
public:
  explicit FileDescriptorStream(int fd) : fd_(fd) {}
  // A failed write (a closed pipe, a full disk) loses the bytes and
  // nothing else.
  void write(std::string_view bytes) override { (void)writeAll(fd_, bytes); }

private:
  int fd_;
};

}  // namespace

OutputStream& standardOutput() {
  static FileDescriptorStream stream(STDOUT_FILENO);
  return stream;
}

OutputStream& standardError() {
  static FileDescriptorStream stream(STDERR_FILENO);
  return stream;
}

void prepareStandardStreams() {
  // Descriptors are handed out lowest first, so in this order each open
  // takes the very number that was found closed. These stay open across an
  // exec, as standard streams do.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    (void)retryOnInterrupt([fd] { return ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY); });
  }
  std::signal(SIGPIPE, SIG_IGN);
}
