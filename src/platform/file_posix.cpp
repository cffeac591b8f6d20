#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace {

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

}  // namespace

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error("open " + path, lastSystemError()));
  FileDescriptor file(fd);

  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  return readBounded(path, regular ? static_cast<uint64_t>(info.st_size) : 0, maxBytes,
                     [fd](std::span<char> buffer) -> Expected<size_t> {
                       for (;;) {
                         const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                         if (n >= 0) return static_cast<size_t>(n);
                         if (errno != EINTR) return fail(lastSystemError());
                       }
                     });
}
