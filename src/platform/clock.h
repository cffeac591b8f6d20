#pragma once

#include <cstdint>

// Wall-clock time as whole seconds since 1970-01-01T00:00:00 UTC and the
// nanoseconds within that second.
struct WallTime {
  int64_t Seconds = 0;
  int64_t Nanoseconds = 0;
};

WallTime wallClockNow();

// The local offset from UTC, in seconds east, at the current moment.
int64_t localUTCOffsetSeconds();

// Blocks the thread for whole seconds.
void sleepSeconds(unsigned seconds);
