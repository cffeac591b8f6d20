/*
 * Words the lock timeout error that the POSIX and Windows code share.
 */
#include "platform/append_file.h"

#include <cstdio>

// An empty holder leaves out the parentheses; 1540 ms reads "1.5 s".
Error lockHeldError(std::string_view holder, std::chrono::milliseconds waited) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(waited.count()) / 1000);
  std::string text = "locked by another program";
  if (!holder.empty()) text += " (" + std::string(holder) + ")";
  return Error(text + " for " + seconds + " s");
}
