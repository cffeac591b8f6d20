#include "platform/clock.h"

#include <ctime>

#include "platform/retry_posix.h"

WallTime wallClockNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
}

int64_t localUTCOffsetSeconds() {
  time_t now = time(nullptr);
  tm local{};
  if (!localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

void sleepSeconds(unsigned seconds) {
  // An interrupted sleep goes on for the time that was left.
  timespec left{static_cast<time_t>(seconds), 0};
  (void)retryOnInterrupt([&] { return nanosleep(&left, &left); });
}
