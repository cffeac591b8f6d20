/*
 * Looks up a code's text in up to two languages, trims its line end and converts it to UTF-8, or
 * gives the bare number when neither lookup succeeds.
 */
#include "platform/os_error.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace {

// At most 300 UTF-16 units, as the system writes them.
constexpr DWORD maxMessageUnits = 300;

bool formatMessage(DWORD code, DWORD language, std::wstring& out) {
  wchar_t buffer[maxMessageUnits + 1] = {};
  // No arguments are passed for inserts such as %1, so they must be left as they stand in the
  // text.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language, buffer,
                           maxMessageUnits, nullptr);
  if (n == 0) return false;
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) --n;
  out.assign(buffer, n);
  return true;
}

}  // namespace

std::string systemErrorText(uint32_t code) {
  std::wstring text;
  if (formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text) ||
      formatMessage(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text))
    return toUTF8(text);
  return "winapi error #" + std::to_string(code);
}

uint32_t lastSystemErrorCode() { return GetLastError(); }
