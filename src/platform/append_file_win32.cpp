#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/os_error.h"
#include "platform/wide_text.h"
#include "platform/win32_handle.h"

namespace {

// How often a held lock is tried again.
constexpr std::chrono::milliseconds lockRetry{10};
// How long a read outside an append waits for the lock.
constexpr std::chrono::seconds readLockPatience{5};

HANDLE handleOf(const SystemFile& file) { return reinterpret_cast<HANDLE>(file.get()); }

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Takes this program's turn, then the lock on the whole file (exclusive to
// write, shared to read), waiting while `wait` allows; why it was not had,
// if it was not. The wait for the program's own turn counts: a thread whose
// turn comes after another's long wait for the lock gives up as early.
std::optional<Error> takeLock(HANDLE file, std::unique_lock<std::mutex>& turn, bool exclusive,
                              const AppendFile::LockWait& wait) {
  const auto start = Clock::now();
  while (!turn.try_lock()) {
    if (!wait(since(start))) return lockHeldError("", since(start));
    std::this_thread::sleep_for(lockRetry);
  }
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) return std::nullopt;
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return lastSystemError();
    if (!wait(since(start))) return lockHeldError("", since(start));
    std::this_thread::sleep_for(lockRetry);
  }
}

struct Unlock {
  HANDLE File;
  ~Unlock() {
    OVERLAPPED whole{};
    (void)UnlockFileEx(File, 0, MAXDWORD, MAXDWORD, &whole);
  }
};

Expected<std::string> readBytes(HANDLE file, const std::string& path, uint64_t from, uint64_t to) {
  const size_t most = to > from ? static_cast<size_t>(to - from) : 0;
  std::string bytes(most, '\0');
  size_t got = 0;
  while (got < most) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((from + got) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((from + got) >> 32);
    DWORD n = 0;
    if (!ReadFile(file, bytes.data() + got, static_cast<DWORD>(most - got), &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return fail(Error("read " + path, lastSystemError()));
    }
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

bool cutTo(HANDLE file, LARGE_INTEGER size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile = size;
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace

bool SystemFileTraits::close(Handle handle) { return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0; }

Expected<AppendFile> AppendFile::open(const std::string& path) {
  // Written at its end, as found under the lock; written for as well, so
  // that a failed append can be cut off again.
  HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(Error("open " + path, lastSystemError()));
  SystemFile owned(reinterpret_cast<intptr_t>(file));
  if (GetFileType(file) != FILE_TYPE_DISK) return fail(Error("open " + path, Error("not a regular file")));
  return AppendFile(std::move(owned), path);
}

Expected<std::string> AppendFile::readStart(size_t most) const { return readRange(0, most); }

bool AppendFile::atPath() const {
  BY_HANDLE_FILE_INFORMATION opened{}, named{};
  if (!GetFileInformationByHandle(handleOf(file_), &opened)) return true;
  // Opened for no access, which any sharing allows; a file that was removed
  // while open is refused as pending its deletion.
  const Win32Handle other(CreateFileW(toWide(path_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!other.valid()) {
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_ACCESS_DENIED;
  }
  if (!GetFileInformationByHandle(other.get(), &named)) return true;
  return opened.dwVolumeSerialNumber == named.dwVolumeSerialNumber && opened.nFileIndexHigh == named.nFileIndexHigh &&
         opened.nFileIndexLow == named.nFileIndexLow;
}

Expected<std::string> AppendFile::readRange(uint64_t from, uint64_t to) const {
  HANDLE file = handleOf(file_);
  if (turns_->Appending.load() == std::this_thread::get_id()) return readBytes(file, path_, from, to);
  std::unique_lock turn(turns_->Mutex, std::defer_lock);
  if (auto cause =
          takeLock(file, turn, false, [](std::chrono::milliseconds waited) { return waited < readLockPatience; }))
    return fail(Error("read " + path_, std::move(*cause)));
  const Unlock unlock{file};
  return readBytes(file, path_, from, to);
}

Status AppendFile::append(const std::function<std::string(const Ending&)>& make, const LockWait& wait) {
  HANDLE file = handleOf(file_);
  const auto failed = [this](Error cause) { return fail(Error("write " + path_, std::move(cause))); };
  std::unique_lock turn(turns_->Mutex, std::defer_lock);
  if (auto cause = takeLock(file, turn, true, wait)) return failed(std::move(*cause));
  const Unlock unlock{file};
  // Its reads in `make` are under this lock already.
  turns_->Appending.store(std::this_thread::get_id());
  struct Leave {
    std::atomic<std::thread::id>& Appending;
    ~Leave() { Appending.store(std::thread::id()); }
  } leave{turns_->Appending};

  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return failed(lastSystemError());
  const auto at = [](LONGLONG offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
  };
  Ending ending;
  ending.Size = static_cast<uint64_t>(size.QuadPart);
  if (size.QuadPart > 0) {
    ending.Empty = false;
    char last = 0;
    DWORD got = 0;
    OVERLAPPED where = at(size.QuadPart - 1);
    if (!ReadFile(file, &last, 1, &got, &where) || got != 1) return failed(lastSystemError());
    ending.LineEnded = last == '\n';
  }
  const std::string bytes = make(ending);
  DWORD error = ERROR_SUCCESS;
  for (size_t done = 0; done < bytes.size() && error == ERROR_SUCCESS;) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 30));
    OVERLAPPED where = at(size.QuadPart + static_cast<LONGLONG>(done));
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, &where))
      error = GetLastError();
    else if (wrote == 0)
      error = ERROR_WRITE_FAULT;
    done += wrote;
  }
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (error != ERROR_SUCCESS) {
    // What went in of a record that did not would run into the next one.
    (void)cutTo(file, size);
    return failed(systemError(error));
  }
  return {};
}
