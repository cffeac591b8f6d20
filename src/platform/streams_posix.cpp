#include "platform/streams.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

class FileDescriptorStream final : public OutputStream {
public:
  explicit FileDescriptorStream(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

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

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }
