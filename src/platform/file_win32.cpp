#include "platform/file.h"

#include <windows.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/wide_text.h"
#include "platform/win32_handle.h"

Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes, FileTypes accepted) {
  // Others may go on reading, writing or renaming the file meanwhile, as an
  // editor that keeps it open expects.
  const Win32Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(Error("open " + path, lastSystemError()));

  // A console, a pipe or a device such as NUL is no file on a disk.
  const bool disk = GetFileType(file.get()) == FILE_TYPE_DISK;
  if (accepted == FileTypes::RegularOnly && !disk) return fail(Error("read " + path, Error("not a regular file")));
  LARGE_INTEGER size{};
  const bool known = disk && GetFileSizeEx(file.get(), &size);
  return readBounded(path, known ? static_cast<uint64_t>(size.QuadPart) : 0, maxBytes,
                     [&file](std::span<char> buffer) -> Expected<size_t> {
                       // ReadFile takes a 32-bit count.
                       const auto count = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
                       DWORD n = 0;
                       if (!ReadFile(file.get(), buffer.data(), count, &n, nullptr)) return fail(lastSystemError());
                       return static_cast<size_t>(n);
                     });
}
