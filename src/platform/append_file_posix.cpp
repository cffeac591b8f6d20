#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_descriptor_posix.h"
#include "platform/os_error.h"
#include "platform/retry_posix.h"

struct AppendFile::Handle {
  FileDescriptor File;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

Expected<AppendFile> AppendFile::open(const std::string& path) {
  FileDescriptor file(
      retryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644); }));
  if (!file.valid()) return fail(Error("open " + path, lastSystemError()));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(Error("open " + path, lastSystemError()));
  if (!S_ISREG(info.st_mode)) return fail(Error("open " + path, Error("not a regular file")));
  AppendFile opened(std::make_unique<Handle>(Handle{std::move(file)}));
  opened.path_ = path;
  return opened;
}

Status AppendFile::append(const std::function<std::string(const Ending&)>& make) {
  const int fd = handle_->File.get();
  const auto failed = [this] { return fail(Error("write " + path_, lastSystemError())); };
  if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX); }) != 0) return failed();
  struct Unlock {
    int Fd;
    ~Unlock() { (void)::flock(Fd, LOCK_UN); }
  } unlock{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed();
  Ending ending;
  if (info.st_size > 0) {
    ending.Empty = false;
    char last = 0;
    if (::pread(fd, &last, 1, info.st_size - 1) != 1) return failed();
    ending.LineEnded = last == '\n';
  }
  const std::string bytes = make(ending);
  if (const int error = writeAll(fd, bytes); error != 0)
    return fail(Error("write " + path_, systemError(static_cast<uint32_t>(error))));
  if (::fdatasync(fd) != 0) return failed();
  return {};
}
