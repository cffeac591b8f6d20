#include "peak_memory.h"

#include <fstream>
#include <string>

#ifdef __linux__
#include <malloc.h>
#endif

namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
size_t statusBytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1)) * 1024;
  }
  return 0;
}

}  // namespace

size_t peakMemoryGrowth(const std::function<void()>& work) {
#ifdef __linux__
  malloc_trim(0);
  // Writing 5 resets the peak resident size to the current one.
  std::ofstream("/proc/self/clear_refs") << "5";
  const size_t before = statusBytes("VmRSS");
  work();
  const size_t peak = statusBytes("VmHWM");
  return peak > before ? peak - before : 0;
#else
  work();
  return 0;
#endif
}
