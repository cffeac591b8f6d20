#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/os_error.h"
#include "platform/wide_text.h"
#include "platform/win32_handle.h"

namespace {

// How often a held lock is tried again.
constexpr std::chrono::milliseconds lockRetry{10};

HANDLE handleOf(const SystemFile& file) { return reinterpret_cast<HANDLE>(file.get()); }

// The file's length set back to `size`.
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
  const size_t most = to > from ? static_cast<size_t>(to - from) : 0;
  std::string bytes(most, '\0');
  size_t got = 0;
  while (got < most) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((from + got) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((from + got) >> 32);
    DWORD n = 0;
    if (!ReadFile(handleOf(file_), bytes.data() + got, static_cast<DWORD>(most - got), &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return fail(Error("read " + path_, lastSystemError()));
    }
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

Status AppendFile::append(const std::function<std::string(const Ending&)>& make, const LockWait& wait) {
  HANDLE file = handleOf(file_);
  const auto failed = [this](Error cause) { return fail(Error("write " + path_, std::move(cause))); };
  const auto start = std::chrono::steady_clock::now();
  // The wait for this program's own turn counts: a thread whose turn comes
  // after another's long wait for the lock gives up as early.
  const auto heldFor = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  std::unique_lock turn(*turns_, std::defer_lock);
  while (!turn.try_lock()) {
    if (!wait(heldFor())) return failed(lockHeldError("", heldFor()));
    std::this_thread::sleep_for(lockRetry);
  }
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) break;
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return failed(lastSystemError());
    if (!wait(heldFor())) return failed(lockHeldError("", heldFor()));
    std::this_thread::sleep_for(lockRetry);
  }
  struct Unlock {
    HANDLE File;
    ~Unlock() {
      OVERLAPPED whole{};
      (void)UnlockFileEx(File, 0, MAXDWORD, MAXDWORD, &whole);
    }
  } unlock{file};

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
