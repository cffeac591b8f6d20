#include "platform/clock.h"

#include <windows.h>

namespace {

constexpr int64_t ticksPerSecond = 10000000;

int64_t ticksOf(const FILETIME& ft) {
  return static_cast<int64_t>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

WallTime wallClockNow() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  // 100-nanosecond ticks since 1601-01-01.
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const uint64_t unixTicks = ticks - 116444736000000000ULL;
  return {static_cast<int64_t>(unixTicks / 10000000), static_cast<int64_t>(unixTicks % 10000000) * 100};
}

int64_t localUTCOffsetSeconds() {
  // The system's own zone, not the C runtime's: the runtime reads a TZ
  // variable itself when one is set (Unix-like shells set one), and takes
  // UTC for any value it cannot parse, such as "Asia/Kolkata". The current
  // moment converted with the system's zone rules, daylight saving
  // included, differs from it by the offset.
  FILETIME nowFile{};
  GetSystemTimeAsFileTime(&nowFile);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME localFile{};
  if (!FileTimeToSystemTime(&nowFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localFile))
    return 0;
  // Both sides keep the milliseconds of `utc`, so the difference is whole
  // minutes; the sub-second part of `nowFile` is left out on both.
  FILETIME utcFile{};
  if (!SystemTimeToFileTime(&utc, &utcFile)) return 0;
  return (ticksOf(localFile) - ticksOf(utcFile)) / ticksPerSecond;
}

void sleepSeconds(unsigned seconds) { Sleep(static_cast<DWORD>(seconds) * 1000); }
