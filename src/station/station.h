#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/streams.h"
#include "platform/terminal.h"
#include "relay/link_environment.h"
#include "station/station_options.h"

// The provisioning station: every adapter of the device's kind that is
// plugged in, or is there at the start, is served once for as long as it
// stays plugged in, each on a thread of its own: its port is opened, cleared
// and given the message, its first line is checked and the result recorded,
// then its lines are relayed, each prefixed with its port, until it is
// unplugged. An adapter that comes back is a new device.

// How long a stop waits for the sessions to end. Each sees the stop within
// its read's slice, or once its write has gone or failed (writeStallLimit);
// the summary comes after this whatever they do.
inline constexpr std::chrono::seconds sessionStopLimit{5};

// Asks a running station to stop, from any thread: the program's handler of
// Ctrl-C, or a test.
class StopSwitch {
public:
  void request();
  bool requested() const { return requested_.load(); }
  // The wait that a request ends at once; none once the station is done.
  void attach(std::shared_ptr<ArrivalWatch> watch);

private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::shared_ptr<ArrivalWatch> watch_;
};

// What the station takes from outside; the program passes the real ones,
// tests their own.
struct StationEnvironment {
  std::string ConfigPath = "config.toml";
  OutputStream* Out = &standardOutput();
  LinkEnvironment Link;
  std::function<WallTime()> WallClock = wallClockNow;
  StopSwitch* Stop = nullptr;  // required
  // Standard output as a terminal, for the board; none for plain lines.
  Terminal* Screen = nullptr;
  // Called at each step of a device's session that a crash may come
  // between: "claiming" and "claimed" (its unit's issue), "written" (the
  // message); for tests that end the process there.
  std::function<void(std::string_view)> Checkpoint;
};

// Runs the station until it is stopped, or, with --once, until the first
// device has its result. Returns the exit status: 0 when no device failed
// (with --once: when the device was ok), 1 otherwise, 255 when the
// configuration or the results file cannot be used (after a fatal entry).
int runStation(StationEnvironment& env, const StationOptions& options);
