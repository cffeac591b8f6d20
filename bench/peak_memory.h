#pragma once

#include <cstddef>
#include <functional>

// How much the resident memory of the process grew at its peak while `work`
// ran, in bytes; 0 where the system cannot tell (only Linux can here).
// Freed heap is given back to the system first, so that earlier runs do not
// hide what this one needs.
size_t peakMemoryGrowth(const std::function<void()>& work);
