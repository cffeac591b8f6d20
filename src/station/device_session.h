#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "board/station_display.h"
#include "config/secret_mask.h"
#include "discovery/port_listing.h"
#include "framing/device_lines.h"
#include "platform/clock.h"
#include "records/device_result.h"
#include "records/results_file.h"
#include "relay/link_environment.h"
#include "station/station_options.h"
#include "units/unit_source.h"

// Where the sessions tell what happened; the station's, shared by every
// session, so each call is whole before another begins.
class SessionSink {
public:
  virtual ~SessionSink() = default;
  // A device's result, recorded and shown; `why`, where the result does not
  // say all, is shown with it. Whether the record was written.
  virtual bool result(const StationRecord& record, std::string_view why) = 0;
  // One line that the device sent, after its result.
  virtual void relay(std::string_view port, std::string_view line) = 0;
  // Where the session stands; `unit`, from the write on, the unit that the
  // device is given (empty without a lot or a scanner).
  virtual void progress(const SerialPortInfo& port, SessionStep step, std::string_view unit = {}) = 0;
  // What the station waits for changed, for a display that shows it.
  virtual void headerChanged() {}
};

// What every session shares; it outlives them all.
struct SessionContext {
  LinkEnvironment& Link;
  std::function<WallTime()> WallClock;
  std::function<std::string(WallTime)> TimeStamp;  // ISO 8601 with the zone
  UnitSource& Units;
  const StationOptions& Options;
  SessionSink& Sink;
  std::function<void(std::string_view)> Checkpoint;  // see StationEnvironment
};

// One device, from the moment its adapter is taken to its unplugging: the
// port opened (patiently, for a port that just appeared), cleared and given
// the message; the first line waited for and judged; the result recorded;
// then the device's lines relayed. Runs on a thread of its own.
class DeviceSession {
public:
  DeviceSession(const SessionContext& context, SerialPortInfo port,
                std::optional<LinkEnvironment::Clock::time_point> appeared)
      : context_(context), info_(std::move(port)), appeared_(appeared) {}

  void run();

  // Set once run() has returned; whether the adapter was unplugged then.
  bool finished() const { return finished_.load(); }
  bool unplugged() const { return unplugged_.load(); }
  // Whether another program held the port: the session then did nothing,
  // and its device is not this station's.
  bool held() const { return held_.load(); }

private:
  bool judge(DeviceResult result, std::string_view firstLine, std::string_view why = {});
  void relayLine(std::string_view line, bool cut);
  void relayUntilUnplugged(SerialPort& port, DeviceLines& lines);

  const SessionContext& context_;
  SerialPortInfo info_;
  std::optional<LinkEnvironment::Clock::time_point> appeared_;
  LinkEnvironment::Clock::time_point start_;
  WallTime startedAt_;
  std::atomic<bool> finished_{false}, unplugged_{false}, held_{false};
  bool judged_ = false;
  UnitAssignment unit_;
  std::optional<MaskedText> masked_;  // the relayed lines, across cuts
  std::string shown_;
  std::string deviceID_;
};

// The result for a first line, as the device sent it (its secrets are
// masked only for display): ok, or unexpected-answer when the line does not
// hold the expected text.
DeviceResult judgeAnswer(std::string_view firstLine, const std::optional<std::string>& expect);
