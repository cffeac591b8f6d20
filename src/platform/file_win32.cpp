#include "platform/file.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/wide_text.h"

namespace {

class FileHandle {
public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

private:
  HANDLE handle_;
};

}  // namespace

Expected<std::string> readWholeFile(const std::string& path) {
  // Others may go on reading, writing or renaming the file meanwhile, as an
  // editor that keeps it open expects.
  FileHandle file(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return fail(Error("open " + path, lastSystemError()));

  std::string data;
  // The size is only a hint: the file may change while it is read.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    data.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
      return fail(Error("read " + path, lastSystemError()));
    if (n == 0) break;
    data.append(buffer, n);
  }
  return data;
}
