#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_descriptor_posix.h"
#include "platform/os_error.h"
#include "platform/retry_posix.h"

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  const FileDescriptor file(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.valid()) return fail(Error("open " + path, lastSystemError()));

  struct stat info {};
  const bool regular = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
  return readBounded(path, regular ? static_cast<uint64_t>(info.st_size) : 0, maxBytes,
                     [&file](std::span<char> buffer) -> Expected<size_t> {
                       const ssize_t n =
                           retryOnInterrupt([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
                       if (n < 0) return fail(lastSystemError());
                       return static_cast<size_t>(n);
                     });
}
