#pragma once

// Test-only fakes for the device link: a scripted serial port, a scripted
// system that lists and opens such ports, and a log that lands on the same
// timeline as every port operation, pause and output line, so that tests can
// check the order of everything the link does. When a script runs out the
// fake asks the link to stop, which is how a test leaves the relay.

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "output/log.h"
#include "port/serial_port.h"
#include "relay/link_environment.h"

namespace linktest {

using Timeline = std::vector<std::string>;

// Turns the log's JSON lines into "level: message [error]" entries.
class TimelineLogStream final : public OutputStream {
public:
  explicit TimelineLogStream(Timeline& t) : timeline_(t) {}
  void write(std::string_view line) override {
    std::string entry = field(line, "level") + ": " + field(line, "message");
    if (line.find("\"error\":\"") != std::string_view::npos) entry += " [" + field(line, "error") + "]";
    timeline_.push_back(entry);
  }

private:
  static std::string field(std::string_view line, std::string_view name) {
    std::string key(1, '"');
    key.append(name).append("\":\"");
    size_t at = line.find(key);
    if (at == std::string_view::npos) return "";
    std::string out;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
      char c = line[at];
      if (c == '\\' && at + 1 < line.size()) {
        c = line[++at];
        if (c == 'n')
          c = '\n';
        else if (c == 'r')
          c = '\r';
        else if (c == 't')
          c = '\t';
        else if (c == 'u' && at + 4 < line.size() && line.substr(at + 1, 2) == "00") {
          // The log escapes some ASCII characters, the apostrophe among them.
          c = static_cast<char>(std::stoi(std::string(line.substr(at + 3, 2)), nullptr, 16));
          at += 4;
        }
      }
      out += c;
    }
    return out;
  }
  Timeline& timeline_;
};

// Routes the process-wide log to the timeline while it lives.
class TimelineLog {
public:
  explicit TimelineLog(Timeline& t)
      : stream_(t), logger_({&stream_, [] { return WallTime{}; }, 0, [](int) {}}), scope_(logger_) {}

private:
  TimelineLogStream stream_;
  Logger logger_;
  ScopedProcessLogger scope_;
};

// One step of a port's read script: bytes, or an error.
using ReadStep = std::variant<std::string, Error>;

class FakePort final : public SerialPort {
public:
  // `stop` is set when the read script runs out.
  FakePort(std::string name, Timeline& t, bool& stop) : Name(std::move(name)), timeline_(t), stop_(stop) {}

  Status clearInput() override {
    timeline_.push_back("clear " + Name);
    if (ClearError) return fail(*ClearError);
    return {};
  }
  Expected<size_t> write(std::string_view bytes) override {
    timeline_.push_back("write " + Name + " " + std::string(bytes));
    if (WriteError) return fail(*WriteError);
    return bytes.size();
  }
  Expected<size_t> read(std::span<char> buffer) override {
    if (Reads.empty()) {
      stop_ = true;
      return 0;
    }
    timeline_.push_back("read " + Name);
    ReadStep step = std::move(Reads.front());
    Reads.pop_front();
    if (auto* e = std::get_if<Error>(&step)) return fail(*e);
    auto& bytes = std::get<std::string>(step);
    if (bytes.size() > buffer.size()) {
      // Hand over what fits; the rest comes with the next read.
      Reads.push_front(bytes.substr(buffer.size()));
      bytes.resize(buffer.size());
    }
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return bytes.size();
  }
  Status close() override {
    if (closed_) return {};
    closed_ = true;
    timeline_.push_back("close " + Name);
    return {};
  }

  std::string Name;
  std::deque<ReadStep> Reads;
  std::optional<Error> ClearError;
  std::optional<Error> WriteError;

private:
  Timeline& timeline_;
  bool& stop_;
  bool closed_ = false;
};

// What the next open of a name gives: a port with its script, or an error.
struct OpenStep {
  std::deque<ReadStep> Reads;
  std::optional<Error> OpenError;
  std::optional<Error> WriteError;
};

class CapturedOutput final : public OutputStream {
public:
  explicit CapturedOutput(Timeline& t) : timeline_(t) {}
  void write(std::string_view bytes) override {
    Data += bytes;
    timeline_.push_back("out " + std::string(bytes));
  }
  std::string Data;

private:
  Timeline& timeline_;
};

// A scripted operating system for the link. A listing or an open beyond its
// script asks the link to stop and finds nothing. Its clock moves only with
// the pauses and waits; a wait for arrivals ends early at the next scripted
// arrival, if it comes within the wait.
struct FakeSystem {
  Timeline Events;
  std::deque<Expected<std::vector<SerialPortInfo>>> Listings;
  std::map<std::string, std::deque<OpenStep>> Opens;
  CapturedOutput Out{Events};
  unsigned SleptSeconds = 0;
  bool Stopped = false;
  LinkEnvironment::Clock::time_point Time{};
  // When ports appear, counted from the start of the clock.
  std::deque<std::chrono::milliseconds> Arrivals;
  // How old each port's node is when the clock starts.
  std::map<std::string, std::chrono::milliseconds> NodeAges;

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Time - LinkEnvironment::Clock::time_point{});
  }
  std::deque<std::string> Diagnoses;  // what the adapter's diagnosis gives, call by call

  // Full waits read as pauses ("sleep 2"); others give their length.
  class Watch final : public ArrivalWatch {
  public:
    explicit Watch(FakeSystem& sys) : sys_(sys) {}
    bool wait(std::chrono::milliseconds timeout) override {
      if (std::exchange(woken_, false)) return false;
      if (!sys_.Arrivals.empty() && sys_.Arrivals.front() <= sys_.elapsed() + timeout) {
        const auto after = std::max(sys_.Arrivals.front() - sys_.elapsed(), std::chrono::milliseconds(0));
        sys_.Arrivals.pop_front();
        sys_.Time += after;
        sys_.Events.push_back("arrival after " + std::to_string(after.count()) + " ms");
        return true;
      }
      sys_.Time += timeout;
      if (timeout.count() % 1000 == 0)
        sys_.Events.push_back("sleep " + std::to_string(timeout.count() / 1000));
      else
        sys_.Events.push_back("wait " + std::to_string(timeout.count()) + " ms");
      return false;
    }

    void wake() override { woken_ = true; }

  private:
    FakeSystem& sys_;
    bool woken_ = false;
  };

  LinkEnvironment environment() {
    LinkEnvironment env;
    env.ListPorts = [this]() -> Expected<std::vector<SerialPortInfo>> {
      if (Listings.empty()) {
        Stopped = true;
        return std::vector<SerialPortInfo>{};
      }
      Events.push_back("list");
      auto listing = std::move(Listings.front());
      Listings.pop_front();
      return listing;
    };
    env.OpenPort = [this](std::string_view name, const LineSettings& s) -> Expected<std::unique_ptr<SerialPort>> {
      Events.push_back("open " + std::string(name) + " " + std::to_string(s.BaudRate) + " " +
                       std::to_string(s.DataBits) + (s.Parity == ParityType::None ? " N" : " ?") +
                       (s.StopBits == StopBitsType::One ? "1" : "?"));
      auto& steps = Opens[std::string(name)];
      if (steps.empty()) {
        Stopped = true;
        return fail(serialPortError(SerialPortErrorCode::NotFound));
      }
      OpenStep step = std::move(steps.front());
      steps.pop_front();
      if (step.OpenError) return fail(*step.OpenError);
      auto port = std::make_unique<FakePort>(std::string(name), Events, Stopped);
      port->Reads = std::move(step.Reads);
      port->WriteError = step.WriteError;
      return port;
    };
    env.Sleep = [this](unsigned s) {
      SleptSeconds += s;
      Time += std::chrono::seconds(s);
      Events.push_back("sleep " + std::to_string(s));
    };
    env.Now = [this] { return Time; };
    env.WatchArrivals = [this] { return std::make_unique<Watch>(*this); };
    env.PortNodeAge = [this](std::string_view name) -> std::optional<std::chrono::milliseconds> {
      auto it = NodeAges.find(std::string(name));
      if (it == NodeAges.end()) return std::nullopt;
      return it->second + elapsed();
    };
    env.DiagnoseAdapter = [this]() -> std::string {
      if (Diagnoses.empty()) return {};
      std::string why = std::move(Diagnoses.front());
      Diagnoses.pop_front();
      return why;
    };
    env.ExplainOpenFailure = [](std::string_view, const Error&) { return std::string(); };
    env.StopRequested = [this] { return Stopped; };
    return env;
  }
};

// Wraps a real port and tells the device on its far end of every read: after
// a read that brought bytes it writes "read N" and a line feed. A device
// played by a test script waits for that before it sends its next part, so
// that each part comes in reads of its own, which no pause can ensure.
class ReadReportingPort final : public SerialPort {
public:
  explicit ReadReportingPort(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {}
  Status clearInput() override { return port_->clearInput(); }
  Expected<size_t> write(std::string_view bytes) override { return port_->write(bytes); }
  Expected<size_t> read(std::span<char> buffer) override {
    auto n = port_->read(buffer);
    if (n && *n > 0) (void)port_->write("read " + std::to_string(*n) + "\n");
    return n;
  }
  Status close() override { return port_->close(); }

private:
  std::unique_ptr<SerialPort> port_;
};

// Opens the real port, wrapped so that the device hears of every read.
inline Expected<std::unique_ptr<SerialPort>> openReadReportingPort(std::string_view name,
                                                                   const LineSettings& settings) {
  auto port = openSerialPort(name, settings);
  if (!port) return port;
  return std::make_unique<ReadReportingPort>(std::move(*port));
}

inline SerialPortInfo adapter(std::string name, std::string serial = "") {
  return {std::move(name), true, "1A86", "7523", std::move(serial), "USB-SERIAL CH340", ""};
}

}  // namespace linktest
