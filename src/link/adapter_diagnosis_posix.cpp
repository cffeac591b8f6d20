/*
 * Dates a port's device node by its status-change time; the two diagnosis functions give no text
 * here.
 */
#include "link/adapter_diagnosis.h"

#include <sys/stat.h>
#include <ctime>

std::string diagnoseAdapter() { return {}; }

std::string explainOpenFailure(std::string_view, const Error&) { return {}; }

std::optional<std::chrono::milliseconds> portNodeAge(std::string_view port) {
  struct stat node {};
  if (::stat(std::string(port).c_str(), &node) != 0) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Changed at 8.9 s, now 10.1 s: 2000 - 800 = 1200 ms. A clock set back can make the age
  // negative.
  const int64_t ms = (static_cast<int64_t>(now.tv_sec) - node.st_ctim.tv_sec) * 1000 +
                     (now.tv_nsec - node.st_ctim.tv_nsec) / 1'000'000;
  return std::chrono::milliseconds(ms);
}
