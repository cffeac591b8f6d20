#include "station/device_session.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "framing/line_framer.h"
#include "output/log.h"
#include "relay/port_connection.h"
#include "tool/tool_options.h"

namespace {

using Clock = LinkEnvironment::Clock;

// The device's line: 115200 baud, 8 data bits, no parity, one stop bit.
constexpr LineSettings deviceLine{115200, 8, ParityType::None, StopBitsType::One};

// How long one read waits at most, so that a stop is seen soon.
constexpr std::chrono::milliseconds readSlice{500};

// A first line longer than this is cut: a device that sends no line end at
// all still gets its result when its time is up.
constexpr size_t maxFirstAnswer = 4096;

}  // namespace

std::optional<std::string_view> firstAnswer(std::string_view received) {
  const size_t start = received.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  const size_t end = received.find_first_of("\r\n", start);
  if (end == std::string_view::npos) return std::nullopt;
  return received.substr(start, end - start);
}

std::string_view judgeAnswer(std::string_view firstLine, const std::optional<std::string>& expect) {
  if (expect && firstLine.find(*expect) == std::string_view::npos) return "unexpected-answer";
  return "ok";
}

void DeviceSession::judge(std::string_view result, std::string_view firstLine) {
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
  judged_ = true;
}

// The device's lines in a frame: line ends inside it part them, and blank
// ones are left out. A frame cut at the bound goes on in the next one, so
// what may begin a secret at its end waits for that.
void DeviceSession::relayFrame(std::string_view frame, bool cut) {
  for (size_t at = 0;;) {
    const size_t end = std::min(frame.find_first_of("\r\n", at), frame.size());
    const bool last = end == frame.size();
    shown_.clear();
    if (last && cut)
      masked_.cut(frame.substr(at, end - at), shown_);
    else
      masked_.finish(frame.substr(at, end - at), shown_);
    if (!shown_.empty()) context_.Sink.relay(info_.PortName, shown_);
    if (last) return;
    at = end + 1;
  }
}

void DeviceSession::run() {
  struct Finish {
    DeviceSession& Session;
    ~Finish() {
      Session.ended_ = Session.context_.Link.Now();
      Session.finished_ = true;
    }
  } finish{*this};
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
    judge("open-failed", "");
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
    judge("write-failed", "");
    return;
  }

  // The first line, within the time the device has; every byte goes to the
  // framer as well, for the relay that follows the result.
  const Clock::time_point deadline = link.Now() + context_.Options.AnswerWithin;
  LineFramer framer;
  std::string received;
  std::vector<std::pair<std::string, bool>> frames;  // each with whether it was cut
  std::optional<std::string> first, firstAsSent;
  std::vector<char> buffer(lineReadBufferSize);
  while (!first && !link.StopRequested()) {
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
    if (*n == 0) continue;
    const std::string_view bytes(buffer.data(), *n);
    framer.add(bytes);
    while (framer.lineReady()) {
      const bool cut = framer.lineCut();
      frames.emplace_back(framer.takeLine(), cut);
    }
    // The first line is kept to its first bytes; a line end after them
    // still ends it.
    const bool lineEnded = bytes.find_first_of("\r\n") != std::string_view::npos;
    received.append(bytes.substr(0, maxFirstAnswer - std::min(received.size(), maxFirstAnswer)));
    if (auto answer = firstAnswer(received)) {
      firstAsSent = std::string(*answer);
      first = context_.Mask.apply(*answer);
    } else if (lineEnded && received.find_first_not_of("\r\n") != std::string::npos) {
      firstAsSent = received.substr(received.find_first_not_of("\r\n"));
      first = context_.Mask.applyCut(*firstAsSent);
    }
  }
  if (!first) {
    // What came without a line end is kept with the result: garbage tells
    // another story than silence. A device that was stopped in its wait has
    // a result of its own: it was written to, and nobody knows how it ends.
    const size_t start = received.find_first_not_of("\r\n");
    const bool stopped = !unplugged_ && link.StopRequested();
    judge(stopped ? "stopped" : "no-answer",
          start == std::string::npos ? "" : context_.Mask.applyCut(received.substr(start)));
  } else {
    logInfo().msgf("Response: %s", {*first});
    judge(judgeAnswer(*firstAsSent, context_.Options.Expect), *first);
  }
  if (context_.Options.Once || unplugged_) return;

  for (const auto& [frame, cut] : frames) relayFrame(frame, cut);
  relayUntilUnplugged(*port, framer);
}

// A line is relayed when it ends (or reaches the bound): a read that gives
// nothing because its time was up ends none here.
void DeviceSession::relayUntilUnplugged(SerialPort& port, LineFramer& framer) {
  LinkEnvironment& link = context_.Link;
  std::vector<char> buffer(lineReadBufferSize);
  while (!link.StopRequested()) {
    auto n = port.readWithin(buffer, readSlice);
    if (n && *n > 0) framer.add(std::string_view(buffer.data(), *n));
    if (!n) {
      if (n.error().Code == SerialPortErrorCode::PortClosed) {
        logInfo().msgf("Port %s unplugged", {info_.PortName});
        unplugged_ = true;
        break;
      }
      logError().err(n.error()).msg("Failed to read from port");
      link.Sleep(1);
    }
    while (framer.lineReady()) {
      const bool cut = framer.lineCut();
      relayFrame(framer.takeLine(), cut);
    }
  }
  (void)port.close();
}
