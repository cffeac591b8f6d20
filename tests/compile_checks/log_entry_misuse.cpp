// Uses of the log entry, built one case at a time with warnings as errors:
// case 0 is the right use and must build; every other case must not.

#include "output/log.h"

void use(const Error& e) {
#if CASE == 0
  logError().err(e).msg("Failed to write to port");
#elif CASE == 1
  // An error attached and the entry never finished: nothing would be logged.
  logError().err(e);
#elif CASE == 2
  // An entry begun and dropped.
  logInfo();
#elif CASE == 3
  // An entry kept apart from the expression that begins it.
  auto entry = logInfo();
  auto copy = entry;
  copy.msg("x");
#endif
  (void)e;
}
