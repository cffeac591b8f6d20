#include "platform/file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

#include "platform/file_descriptor_posix.h"
#include "platform/os_error.h"
#include "platform/retry_posix.h"

namespace {

// The kernel's process file system calls its files regular, yet a read of
// some of them (/proc/kmsg) waits for the kernel to say something.
bool onProcessFileSystem(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes, FileTypes accepted) {
  const bool regularOnly = accepted == FileTypes::RegularOnly;
  // Opening a FIFO waits for a writer, and opening a terminal may make it the
  // process's own, unless told not to. A regular file reads the same without
  // blocking, and anything else that would wait fails at once instead.
  const int flags = O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK | O_NOCTTY : 0);
  const FileDescriptor file(retryOnInterrupt([&] { return ::open(path.c_str(), flags); }));
  if (!file.valid()) return fail(Error("open " + path, lastSystemError()));

  struct stat info {};
  const bool known = ::fstat(file.get(), &info) == 0;
  const bool regular = known && S_ISREG(info.st_mode);
  if (regularOnly) {
    if (!known) return fail(Error("read " + path, lastSystemError()));
    // A directory fails as its read would, with the system's own text.
    if (S_ISDIR(info.st_mode)) return fail(Error("read " + path, systemError(EISDIR)));
    if (!regular || onProcessFileSystem(file.get())) return fail(Error("read " + path, Error("not a regular file")));
  }
  return readBounded(path, regular ? static_cast<uint64_t>(info.st_size) : 0, maxBytes,
                     [&file](std::span<char> buffer) -> Expected<size_t> {
                       const ssize_t n =
                           retryOnInterrupt([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
                       if (n < 0) return fail(lastSystemError());
                       return static_cast<size_t>(n);
                     });
}
