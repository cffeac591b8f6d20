#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/file_descriptor_posix.h"
#include "platform/os_error.h"
#include "platform/retry_posix.h"

namespace {

// How often a held lock is tried again.
constexpr std::chrono::milliseconds lockRetry{10};

// The process that holds a flock on the file, from the kernel's table of
// locks: "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF". Empty when it
// is not there (another kind of lock, or a process of another namespace).
std::string lockHolder(const struct stat& file) {
  auto table = readWholeFile("/proc/locks", 1 << 20);
  if (!table) return {};
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  std::istringstream lines(*table);
  for (std::string line; std::getline(lines, line);) {
    // A waiter's line has "->" before its kind.
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind >> mode >> access >> pid >> where;
    if (kind != "FLOCK" || where != device) continue;
    if (pid.empty() || pid == "0" || pid == "-1") return {};
    return "process " + pid;
  }
  return {};
}

}  // namespace

bool SystemFileTraits::close(Handle handle) { return ::close(static_cast<int>(handle)) == 0; }

Expected<AppendFile> AppendFile::open(const std::string& path) {
  FileDescriptor file(
      retryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644); }));
  if (!file.valid()) return fail(Error("open " + path, lastSystemError()));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(Error("open " + path, lastSystemError()));
  if (!S_ISREG(info.st_mode)) return fail(Error("open " + path, Error("not a regular file")));
  return AppendFile(SystemFile(file.release()), path);
}

Expected<std::string> AppendFile::readStart(size_t most) const { return readRange(0, most); }

bool AppendFile::atPath() const {
  struct stat opened {
  }, named{};
  if (::fstat(static_cast<int>(file_.get()), &opened) != 0) return true;
  if (::stat(path_.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

Expected<std::string> AppendFile::readRange(uint64_t from, uint64_t to) const {
  const size_t most = to > from ? static_cast<size_t>(to - from) : 0;
  std::string bytes(most, '\0');
  size_t got = 0;
  while (got < most) {
    const ssize_t n = retryOnInterrupt([&] {
      return ::pread(static_cast<int>(file_.get()), bytes.data() + got, most - got, static_cast<off_t>(from + got));
    });
    if (n < 0) return fail(Error("read " + path_, lastSystemError()));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Status AppendFile::append(const std::function<std::string(const Ending&)>& make, const LockWait& wait) {
  const int fd = static_cast<int>(file_.get());
  const auto failed = [this](Error cause) { return fail(Error("write " + path_, std::move(cause))); };
  const auto start = std::chrono::steady_clock::now();
  // The wait for this program's own turn counts: a thread whose turn comes
  // after another's long wait for the lock gives up as early.
  const auto heldFor = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  const auto heldElsewhere = [&] {
    struct stat info {};
    return failed(lockHeldError(::fstat(fd, &info) == 0 ? lockHolder(info) : "", heldFor()));
  };
  std::unique_lock turn(turns_->Mutex, std::defer_lock);
  while (!turn.try_lock()) {
    if (!wait(heldFor())) return heldElsewhere();
    std::this_thread::sleep_for(lockRetry);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failed(lastSystemError());
    if (!wait(heldFor())) return heldElsewhere();
    std::this_thread::sleep_for(lockRetry);
  }
  struct Unlock {
    int Fd;
    ~Unlock() { (void)::flock(Fd, LOCK_UN); }
  } unlock{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(lastSystemError());
  Ending ending;
  ending.Size = static_cast<uint64_t>(info.st_size);
  if (info.st_size > 0) {
    ending.Empty = false;
    char last = 0;
    if (::pread(fd, &last, 1, info.st_size - 1) != 1) return failed(lastSystemError());
    ending.LineEnded = last == '\n';
  }
  const std::string bytes = make(ending);
  int error = writeAll(fd, bytes);
  if (error == 0 && ::fdatasync(fd) != 0) error = errno;
  if (error != 0) {
    // What went in of a record that did not would run into the next one.
    (void)retryOnInterrupt([&] { return ::ftruncate(fd, info.st_size); });
    return failed(systemError(static_cast<uint32_t>(error)));
  }
  return {};
}
