#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/wide_text.h"
#include "platform/win32_handle.h"

struct AppendFile::Handle {
  Win32Handle File;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

Expected<AppendFile> AppendFile::open(const std::string& path) {
  // Appending only: every write lands at the end of the file, whoever else
  // writes to it.
  Win32Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(Error("open " + path, lastSystemError()));
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail(Error("open " + path, Error("not a regular file")));
  AppendFile opened(std::make_unique<Handle>(Handle{std::move(file)}));
  opened.path_ = path;
  return opened;
}

Status AppendFile::append(const std::function<std::string(const Ending&)>& make) {
  HANDLE file = handle_->File.get();
  const auto failed = [this] { return fail(Error("write " + path_, lastSystemError())); };
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return failed();
  struct Unlock {
    HANDLE File;
    ~Unlock() {
      OVERLAPPED whole{};
      (void)UnlockFileEx(File, 0, MAXDWORD, MAXDWORD, &whole);
    }
  } unlock{file};

  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return failed();
  Ending ending;
  if (size.QuadPart > 0) {
    ending.Empty = false;
    char last = 0;
    DWORD got = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    if (!ReadFile(file, &last, 1, &got, &at) || got != 1) return failed();
    ending.LineEnded = last == '\n';
  }
  const std::string bytes = make(ending);
  for (size_t done = 0; done < bytes.size();) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 30));
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) return failed();
    done += wrote;
  }
  if (!FlushFileBuffers(file)) return failed();
  return {};
}
