#include "platform/handle_stream_win32.h"

bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

namespace {

// WriteFile takes a 32-bit length.
constexpr size_t maxFileWrite = 1u << 30;

}  // namespace

HandleStream::HandleStream(HANDLE handle) : handle_(handle), console_(isConsoleHandle(handle)) {}

void HandleStream::write(std::string_view bytes) {
  if (console_)
    writeConsole(bytes);
  else
    writeFile(bytes);
}

void HandleStream::writeConsole(std::string_view bytes) {
  writeConsoleText(decoder_, bytes, [this](std::u16string_view piece) -> size_t {
    DWORD written = 0;
    if (!WriteConsoleW(handle_, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr)) return 0;
    return written;
  });
}

// A pipe in no-wait mode takes what fits in its buffer and reports success,
// possibly with nothing taken; some systems take all of a write or nothing.
// So a write that took nothing is offered again after a short pause, half
// as large, and one that went through lets the next be larger again: the
// bytes go as fast as the reader makes room, and only a failed write gives
// up.
void HandleStream::writeFile(std::string_view bytes) {
  size_t limit = maxFileWrite;
  while (!bytes.empty()) {
    const auto n = static_cast<DWORD>(bytes.size() < limit ? bytes.size() : limit);
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), n, &written, nullptr)) return;
    if (written == 0) {
      limit = n > 1 ? n / 2 : 1;
      Sleep(1);
      continue;
    }
    bytes.remove_prefix(written);
    if (limit < maxFileWrite) limit *= 2;
  }
}
