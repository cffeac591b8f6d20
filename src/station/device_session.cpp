#include "station/device_session.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "output/log.h"
#include "program/version.h"
#include "relay/port_connection.h"
#include "relay/send_steps.h"
#include "station/device_id.h"

namespace {

using Clock = LinkEnvironment::Clock;

// How long one read waits at most, so that a stop is seen soon.
constexpr std::chrono::milliseconds readSlice{500};

// A first line longer than this is cut: a device that sends no line end at
// all still gets its result when its time is up.
constexpr size_t maxFirstAnswer = 4096;

// What the device sends before its result is relayed after it, up to this
// much; a flood before the first line end gives way beyond it.
constexpr size_t maxHeldBack = maxLineSize;

// The device's answer as it comes: its first line, and what came before its
// result for the relay after it.
struct Answer {
  std::string First;                                   // as the device sent it, its first maxFirstAnswer bytes
  bool Begun = false;                                  // a first line has begun
  bool Ended = false;                                  // and ended
  std::vector<std::pair<std::string, bool>> HeldBack;  // each line with whether it was cut
  size_t HeldBackBytes = 0;

  void take(std::string_view line, bool cut) {
    if (!Begun && !line.empty()) {
      Begun = true;
      First = line.substr(0, maxFirstAnswer);
    }
    if (Begun && !cut) Ended = true;
    if (HeldBackBytes + line.size() > maxHeldBack) return;
    HeldBackBytes += line.size();
    HeldBack.emplace_back(line, cut);
  }
};

}  // namespace

DeviceResult judgeAnswer(std::string_view firstLine, const std::optional<std::string>& expect) {
  if (expect && firstLine.find(*expect) == std::string_view::npos) return DeviceResult::UnexpectedAnswer;
  return DeviceResult::Ok;
}

bool DeviceSession::judge(DeviceResult result, std::string_view firstLine, std::string_view why) {
  const WallTime endedAt = context_.WallClock();
  StationRecord record;
  record.Started = context_.TimeStamp(startedAt_);
  record.Ended = context_.TimeStamp(endedAt);
  record.Port = info_.PortName;
  record.Location = info_.Location;
  record.SerialNumber = info_.SerialNumber;
  record.Result = result;
  record.FirstLine = firstLine;
  record.Seconds = std::chrono::duration<double>(context_.Link.Now() - start_).count();
  record.Version = programVersion();
  record.Unit = unit_.Unit;
  record.LotRow = unit_.LotRow;
  record.Attempt = unit_.Attempt;
  record.DeviceID = deviceID_;
  judged_ = true;
  return context_.Sink.result(record, why);
}

// A line cut at the bound goes on in the next one, so what may begin a
// secret at its end waits for that.
void DeviceSession::relayLine(std::string_view line, bool cut) {
  shown_.clear();
  if (cut)
    masked_->cut(line, shown_);
  else
    masked_->finish(line, shown_);
  if (!shown_.empty()) context_.Sink.relay(info_.PortName, shown_);
}

void DeviceSession::run() {
  // A session that ends with nothing done leaves its socket as it was.
  struct Finish {
    DeviceSession& Session;
    ~Finish() {
      if (!Session.judged_) Session.context_.Sink.progress(Session.info_, SessionStep::Released);
      Session.finished_ = true;
    }
  } finish{*this};
  LinkEnvironment& link = context_.Link;
  start_ = link.Now();
  startedAt_ = context_.WallClock();
  const std::string& name = info_.PortName;
  context_.Sink.progress(info_, SessionStep::Opening);

  auto opened = openPatiently(name, deviceLine, link, appeared_);
  if (!opened) {
    if (link.StopRequested()) return;
    // Another program holds the port: another station that took the device
    // first, or a terminal. The device is left to it.
    if (opened.error().Code == SerialPortErrorCode::Busy) {
      held_ = true;
      return;
    }
    logOpenFailure(name, opened.error(), link);
    judge(DeviceResult::OpenFailed, "");
    return;
  }
  const std::unique_ptr<SerialPort> port = std::move(*opened);
  // Nothing has been written: a stop now leaves the device as it was, with
  // nothing to record.
  if (link.StopRequested()) return;
  // Its unit, issued before the first byte of its message is written.
  auto assigned = context_.Units.assign(info_);
  if (!assigned) {
    judge(assigned.error().Result, "", assigned.error().Why);
    return;
  }
  unit_ = std::move(*assigned);
  const SecretMask& mask = *unit_.Mask;
  masked_.emplace(mask);
  context_.Sink.progress(info_, SessionStep::Writing, unit_.Unit);
  if (!writeMessage(*port, name, *unit_.Message)) {
    const bool recorded = judge(DeviceResult::WriteFailed, "");
    context_.Units.recorded(unit_, DeviceResult::WriteFailed, recorded);
    return;
  }
  if (context_.Checkpoint) context_.Checkpoint("written");
  context_.Sink.progress(info_, SessionStep::Waiting, unit_.Unit);

  // The first line, within the time the device has.
  const Clock::time_point deadline = link.Now() + context_.Options.AnswerWithin;
  DeviceLines lines;
  Answer answer;
  const auto take = [&answer](std::string_view line, bool cut) { answer.take(line, cut); };
  std::vector<char> buffer(lineReadBufferSize);
  // With --device-id-after the window runs on after the first line, until
  // the device has said who it is: a line or two later, as many do.
  const std::optional<std::string>& idAfter = context_.Options.DeviceIDAfter;
  size_t searched = 0;  // the lines held back that were looked at for the ID
  const auto done = [&] { return answer.Ended && (!idAfter || !deviceID_.empty()); };
  while (!done() && !link.StopRequested()) {
    const Clock::time_point now = link.Now();
    if (now >= deadline) break;
    const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), readSlice);
    auto n = port->readWithin(buffer, wait);
    if (!n) {
      if (n.error().Code == SerialPortErrorCode::PortClosed) {
        unplugged_ = true;
        break;
      }
      logError().err(n.error()).msg("Failed to read from port");
      link.Sleep(1);
      continue;
    }
    lines.add(std::string_view(buffer.data(), *n), take);
    for (; idAfter && deviceID_.empty() && searched < answer.HeldBack.size(); ++searched) {
      if (auto id = deviceIDIn(mask.apply(answer.HeldBack[searched].first), *idAfter)) deviceID_ = *id;
    }
  }
  if (answer.Ended) {
    const bool whole = answer.First.size() < maxFirstAnswer;
    const std::string shown = whole ? mask.apply(answer.First) : mask.applyCut(answer.First);
    logInfo().msgf("Response: %s", {shown});
    const DeviceResult result = judgeAnswer(answer.First, context_.Options.Expect);
    const bool written = judge(result, shown);
    context_.Units.recorded(unit_, result, written);
  } else {
    // What came without a line end is kept with the result: garbage tells
    // another story than silence. A device that was stopped in its wait has
    // a result of its own: it was written to, and nobody knows how it ends.
    const std::string_view partial = answer.Begun ? std::string_view(answer.First) : lines.pending();
    const bool stopped = !unplugged_ && link.StopRequested();
    const DeviceResult result = stopped ? DeviceResult::Stopped : DeviceResult::NoAnswer;
    const bool written = judge(result, mask.applyCut(partial.substr(0, maxFirstAnswer)));
    context_.Units.recorded(unit_, result, written);
  }
  if (context_.Options.Once || unplugged_) return;

  for (const auto& [line, cut] : answer.HeldBack) relayLine(line, cut);
  relayUntilUnplugged(*port, lines);
}

void DeviceSession::relayUntilUnplugged(SerialPort& port, DeviceLines& lines) {
  LinkEnvironment& link = context_.Link;
  const auto relay = [this](std::string_view line, bool cut) { relayLine(line, cut); };
  std::vector<char> buffer(lineReadBufferSize);
  while (!link.StopRequested()) {
    auto n = port.readWithin(buffer, readSlice);
    if (n) {
      lines.add(std::string_view(buffer.data(), *n), relay);
      continue;
    }
    if (n.error().Code == SerialPortErrorCode::PortClosed) {
      logInfo().msgf("Port %s unplugged", {info_.PortName});
      unplugged_ = true;
      break;
    }
    logError().err(n.error()).msg("Failed to read from port");
    link.Sleep(1);
  }
  (void)port.close();
}
