#include "platform/clock.h"

#include <windows.h>

namespace {

// A FILETIME counts ticks of 100 nanoseconds since 1601-01-01.
constexpr int64_t ticksPerSecond = 10000000;
constexpr int64_t nanosecondsPerTick = 100;
constexpr int64_t ticksBefore1970 = 116444736000000000;

int64_t ticksOf(const FILETIME& ft) {
  return static_cast<int64_t>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

WallTime wallClockNow() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const int64_t unixTicks = ticksOf(ft) - ticksBefore1970;
  return {unixTicks / ticksPerSecond, unixTicks % ticksPerSecond * nanosecondsPerTick};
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
