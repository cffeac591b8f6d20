/*
 * Reads texts about a device from the setup API and the registry into zeroed buffers. The device
 * property and the instance ID are sized by a first call and read by a second, while registry
 * values take one call into a fixed buffer. Only the instance ID reports the system's error; the
 * other readers return an empty result.
 */
#include "discovery/device_info_set_win32.h"

#include <cwchar>

#include "platform/os_error.h"
#include "platform/wide_text.h"

namespace {

// UTF-16 text of at most `units` units, up to the first NUL.
std::string textUpToNUL(const wchar_t* text, size_t units) { return toUTF8({text, wcsnlen(text, units)}); }

}  // namespace

std::vector<wchar_t> deviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD size = 0;
  // This call is expected to fail, and only the size it leaves counts. Five bytes, say, give 5 / 2
  // + 2 = 4 units, so a NUL follows even the odd byte.
  SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &size);
  if (size == 0) return {};
  // Rounded up to whole units, with room for the NULs a value may lack.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer.data()), size,
                                         nullptr))
    return {};
  return buffer;
}

std::optional<RegistryText> registryText(HKEY key, const wchar_t* name) {
  constexpr DWORD bufferBytes = 2048;
  std::vector<wchar_t> buffer(bufferBytes / sizeof(wchar_t), L'\0');
  DWORD size = bufferBytes;
  DWORD type = REG_NONE;
  // A value larger than the buffer fails here with ERROR_MORE_DATA, so it is refused rather than
  // cut short.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // A value that fills the buffer has no NUL of its own.
  return RegistryText{textUpToNUL(buffer.data(), buffer.size()), type};
}

std::optional<std::string> devicePortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  RegistryKey key(SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
  if (!key.valid()) return std::nullopt;
  std::optional<RegistryText> name = registryText(key.get(), L"PortName");
  if (!name) return std::nullopt;
  return std::move(name->Text);
}

Expected<std::string> deviceInstanceID(HDEVINFO set, SP_DEVINFO_DATA& device) {
  DWORD required = 0;
  // Without a buffer, ERROR_INSUFFICIENT_BUFFER is the expected answer and leaves the length in
  // `required`.
  if (!SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &required) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return fail(lastSystemError());
  std::vector<wchar_t> buffer(required + 1, L'\0');
  if (!SetupDiGetDeviceInstanceIdW(set, &device, buffer.data(), required, nullptr)) return fail(lastSystemError());
  return textUpToNUL(buffer.data(), buffer.size());
}
