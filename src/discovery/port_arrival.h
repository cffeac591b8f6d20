#pragma once

#include <chrono>
#include <memory>

// Tells the link when a serial port has appeared, so that a wait for the
// adapter ends the moment it is plugged in instead of at the next tick. Where
// the system gives no such word, a wait is a plain pause.
class ArrivalWatch {
public:
  virtual ~ArrivalWatch() = default;
  // Waits up to `timeout`; ends early, with true, when a serial port (or,
  // where the system tells of it first, the adapter's USB device) has
  // appeared since the watch began or since the last wait that said so.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // Ends the wait in progress, or the next one, at once; from any thread,
  // or from a signal handler on Linux. Such a wait says false.
  virtual void wake() = 0;
};

// Starts watching for the system's serial ports that appear: on Linux the
// kernel's device events, on Windows the notifications of the COM port
// interface and of the adapter's USB device, whose port some drivers list
// without announcing it.
std::unique_ptr<ArrivalWatch> watchPortArrivals();

// A watch that never hears of an arrival: each wait is a pause.
std::unique_ptr<ArrivalWatch> pauseOnlyWatch();
