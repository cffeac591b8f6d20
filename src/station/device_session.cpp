#include "station/device_session.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "output/log.h"
#include "program/version.h"
#include "relay/port_connection.h"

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

void DeviceSession::judge(DeviceResult result, std::string_view firstLine) {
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
  context_.Sink.result(record);
}

// A line cut at the bound goes on in the next one, so what may begin a
// secret at its end waits for that.
void DeviceSession::relayLine(std::string_view line, bool cut) {
  shown_.clear();
  if (cut)
    masked_.cut(line, shown_);
  else
    masked_.finish(line, shown_);
  if (!shown_.empty()) context_.Sink.relay(info_.PortName, shown_);
}

void DeviceSession::run() {
  struct Finish {
    std::atomic<bool>& Finished;
    ~Finish() { Finished = true; }
  } finish{finished_};
  LinkEnvironment& link = context_.Link;
  start_ = link.Now();
  startedAt_ = context_.WallClock();
  const std::string& name = info_.PortName;

  auto opened = openPatiently(name, deviceLine, link, appeared_);
  if (!opened) {
    if (link.StopRequested()) return;
    // Another program holds the port: another station that took the device
    // first, or a terminal. The device is left to it.
    if (opened.error().Code == SerialPortErrorCode::Busy) {
      held_ = true;
      return;
    }
    logError().err(opened.error()).msgf("Failed to open port %s", {name});
    if (std::string why = link.ExplainOpenFailure(name, opened.error()); !why.empty()) logWarning().msg(why);
    judge(DeviceResult::OpenFailed, "");
    return;
  }
  const std::unique_ptr<SerialPort> port = std::move(*opened);
  // Nothing has been written: a stop now leaves the device as it was, with
  // nothing to record.
  if (link.StopRequested()) return;
  (void)port->clearInput();
  logInfo().msgf("Writing to port %s", {name});
  if (auto written = port->write(context_.Message); !written) {
    logError().err(written.error()).msg("Failed to write to port");
    judge(DeviceResult::WriteFailed, "");
    return;
  }

  // The first line, within the time the device has.
  const Clock::time_point deadline = link.Now() + context_.Options.AnswerWithin;
  DeviceLines lines;
  Answer answer;
  const auto take = [&answer](std::string_view line, bool cut) { answer.take(line, cut); };
  std::vector<char> buffer(lineReadBufferSize);
  while (!answer.Ended && !link.StopRequested()) {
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
  }
  if (answer.Ended) {
    const bool whole = answer.First.size() < maxFirstAnswer;
    const std::string shown = whole ? context_.Mask.apply(answer.First) : context_.Mask.applyCut(answer.First);
    logInfo().msgf("Response: %s", {shown});
    judge(judgeAnswer(answer.First, context_.Options.Expect), shown);
  } else {
    // What came without a line end is kept with the result: garbage tells
    // another story than silence. A device that was stopped in its wait has
    // a result of its own: it was written to, and nobody knows how it ends.
    const std::string_view partial = answer.Begun ? std::string_view(answer.First) : lines.pending();
    const bool stopped = !unplugged_ && link.StopRequested();
    judge(stopped ? DeviceResult::Stopped : DeviceResult::NoAnswer,
          context_.Mask.applyCut(partial.substr(0, maxFirstAnswer)));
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
