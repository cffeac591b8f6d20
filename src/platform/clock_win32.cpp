#include "platform/clock.h"

#include <ctime>
#include <windows.h>

WallTime wallClockNow() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  // 100-nanosecond ticks since 1601-01-01.
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const uint64_t unixTicks = ticks - 116444736000000000ULL;
  return {static_cast<int64_t>(unixTicks / 10000000), static_cast<int64_t>(unixTicks % 10000000) * 100};
}

int64_t localUTCOffsetSeconds() {
  // The local calendar time read back as if it were UTC differs from now by
  // the offset, daylight saving included.
  time_t now = time(nullptr);
  tm local{};
  if (localtime_s(&local, &now) != 0) return 0;
  return static_cast<int64_t>(_mkgmtime(&local) - now);
}

void sleepSeconds(unsigned seconds) { Sleep(static_cast<DWORD>(seconds) * 1000); }
