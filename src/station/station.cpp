#include "station/station.h"

#include <cstdio>
#include <list>
#include <map>
#include <new>
#include <optional>
#include <thread>

#include "config/secret_mask.h"
#include "driver.h"
#include "link/port_discovery.h"
#include "output/log.h"
#include "station/device_session.h"
#include "station/results_file.h"

void StopSwitch::request() {
  requested_ = true;
  const std::lock_guard lock(mutex_);
  if (watch_) watch_->wake();
}

void StopSwitch::attach(std::shared_ptr<ArrivalWatch> watch) {
  const std::lock_guard lock(mutex_);
  watch_ = std::move(watch);
  if (watch_ && requested_) watch_->wake();
}

namespace {

using Clock = LinkEnvironment::Clock;

// The station's output, records and tally, which every session shares: each
// call is whole before another begins, so lines of two devices never mix.
class StationOutput final : public SessionSink {
public:
  StationOutput(OutputStream& out, ResultsFile& results, std::function<void()> judged)
      : out_(out), results_(results), judged_(std::move(judged)) {}

  void result(const StationRecord& r) override {
    const std::lock_guard lock(mutex_);
    if (auto s = results_.append(r); !s)
      logError().err(s.error()).msgf("Failed to record the result of %s in %s", {r.Port, results_.path()});
    (r.Result == "ok" ? ok_ : failed_) += 1;
    lastOk_ = r.Result == "ok";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", r.Seconds);
    std::string line = r.Port;
    if (!r.Location.empty()) line += " (USB " + r.Location + ")";
    line += ": " + r.Result + " after " + seconds + " s";
    if (r.Result == "ok" || r.Result == "unexpected-answer" || !r.FirstLine.empty())
      line += ", first line \"" + cellText(r.FirstLine) + "\"";
    line += "; " + tally() + "\n";
    out_.write(line);
    logInfo().msgf("Result for %s: %s", {r.Port, r.Result});
    judged_();
  }

  void relay(std::string_view port, std::string_view line) override {
    std::string out(port);
    out += ": ";
    out += line;
    out += '\n';
    const std::lock_guard lock(mutex_);
    out_.write(out);
  }

  std::string tally() const { return std::to_string(ok_) + " ok, " + std::to_string(failed_) + " failed"; }
  int failed() const {
    const std::lock_guard lock(mutex_);
    return failed_;
  }
  int devices() const {
    const std::lock_guard lock(mutex_);
    return ok_ + failed_;
  }
  bool lastOk() const {
    const std::lock_guard lock(mutex_);
    return lastOk_;
  }
  void summary() {
    const std::lock_guard lock(mutex_);
    out_.write("Stopped: " + std::to_string(ok_ + failed_) + " devices, " + tally() + "\n");
  }

private:
  OutputStream& out_;
  ResultsFile& results_;
  std::function<void()> judged_;
  mutable std::mutex mutex_;
  int ok_ = 0, failed_ = 0;
  bool lastOk_ = false;
};

// A port of an adapter that the station has taken: its session while it
// runs, and when it ended, so that the same adapter is not taken twice.
struct TakenPort {
  std::unique_ptr<DeviceSession> Session;
  std::thread Thread;
  // When its node was made or last changed, where the system tells: a node
  // made anew is an adapter plugged in anew.
  std::optional<Clock::time_point> Node;
  Clock::time_point Ended;
  bool Done = false;
  bool AbsentSince = false;   // missing from a listing since it ended
  bool ArrivalSince = false;  // a port appeared since it ended
};

class Station {
public:
  Station(StationEnvironment& env, const StationOptions& options, const SessionContext& context, StationOutput& output,
          std::shared_ptr<ArrivalWatch> watch)
      : env_(env), options_(options), context_(context), output_(output), watch_(std::move(watch)) {}

  int run();

private:
  void take(const SerialPortInfo& port, std::optional<Clock::time_point> appeared);
  void reap();
  bool mayTakeAgain(const std::string& name, const TakenPort& taken);
  void stopAll();

  StationEnvironment& env_;
  const StationOptions& options_;
  const SessionContext& context_;
  StationOutput& output_;
  std::shared_ptr<ArrivalWatch> watch_;
  std::map<std::string, TakenPort> taken_;
};

void Station::take(const SerialPortInfo& port, std::optional<Clock::time_point> appeared) {
  TakenPort& t = taken_[port.PortName];
  if (t.Thread.joinable()) t.Thread.join();
  t = TakenPort{};
  if (auto age = env_.Link.PortNodeAge(port.PortName)) t.Node = env_.Link.Now() - *age;
  t.Session = std::make_unique<DeviceSession>(context_, port, appeared);
  t.Thread = std::thread([session = t.Session.get()] { session->run(); });
}

void Station::reap() {
  for (auto& [name, t] : taken_) {
    if (t.Done || !t.Session || !t.Session->finished()) continue;
    t.Thread.join();
    t.Done = true;
    t.Ended = t.Session->ended();
  }
}

// An adapter whose session ended is taken again only when it was plugged in
// anew: missing from a listing since, with a node that is not the one it
// had, or, where the system dates no node, a port that appeared since it
// was unplugged.
bool Station::mayTakeAgain(const std::string& name, const TakenPort& t) {
  if (!t.Done) return false;
  if (t.AbsentSince) return true;
  const auto age = env_.Link.PortNodeAge(name);
  if (age) {
    // The same node dates the same within the clocks' rounding.
    constexpr auto sameNode = std::chrono::milliseconds(50);
    const Clock::time_point node = env_.Link.Now() - *age;
    return !t.Node || node - *t.Node > sameNode || *t.Node - node > sameNode;
  }
  return t.Session && t.Session->unplugged() && t.ArrivalSince && !t.Node;
}

void Station::stopAll() {
  for (auto& [name, t] : taken_)
    if (t.Thread.joinable()) t.Thread.join();
}

int Station::run() {
  LinkEnvironment& link = env_.Link;
  std::optional<std::vector<SerialPortInfo>> previous;
  bool first = true;
  bool waiting = false;
  AdapterNotice notice;
  while (!env_.Stop->requested()) {
    reap();
    if (options_.Once && output_.devices() > 0) break;

    auto listing = link.ListPorts();
    if (!listing) {
      logError().err(listing.error()).msg("Failed to list ports");
      (void)watch_->wait(waitingWarningInterval);
      continue;
    }
    std::vector<SerialPortInfo> selected;
    if (*listing != previous) {
      selected = selectPorts(*listing);
      previous = *listing;
    } else {
      // The same listing selects the same ports, without logging them again.
      for (const auto& p : *listing)
        if (p.IsUSB && p.VendorID == deviceVendorID && p.ProductID == deviceProductID && !p.ProductName.empty())
          selected.push_back(p);
    }
    for (auto& [name, t] : taken_) {
      const bool listed = std::any_of(selected.begin(), selected.end(), [&](auto& p) { return p.PortName == name; });
      if (t.Done && !listed) t.AbsentSince = true;
    }
    for (const auto& port : selected) {
      auto it = taken_.find(port.PortName);
      if (it != taken_.end() && !mayTakeAgain(port.PortName, it->second)) continue;
      if (options_.Once &&
          (output_.devices() > 0 || std::any_of(taken_.begin(), taken_.end(), [](auto& e) { return !e.second.Done; })))
        break;
      // A port there at the start is as old as its node says.
      take(port, first ? std::nullopt : std::optional(link.Now()));
    }
    first = false;

    const bool busy = std::any_of(taken_.begin(), taken_.end(), [](auto& e) { return !e.second.Done; });
    if (!busy && !waiting) logInfo().msg("Waiting for an adapter...");
    waiting = !busy;
    // What keeps an adapter from showing a port, while none shows one.
    if (selected.empty()) notice.look(link.DiagnoseAdapter());
    if (watch_->wait(waitingWarningInterval))
      for (auto& [name, t] : taken_)
        if (t.Done) t.ArrivalSince = true;
  }
  stopAll();
  if (options_.Once) return output_.devices() > 0 && output_.lastOk() ? 0 : 1;
  output_.summary();
  return output_.failed() == 0 ? 0 : 1;
}

int run(StationEnvironment& env, const StationOptions& options) {
  processLogger().setThreshold(LogLevel::Debug);
  auto provisioning = prepareProvisioning(env.ConfigPath, *env.Out);
  if (!provisioning) return 255;
  auto results = ResultsFile::open(options.ResultsPath);
  if (!results) {
    logFatal().err(results.error()).msg("Failed to open the results file");
    return 255;
  }
  const SecretMask mask(provisioning->Config);
  // A watch from before the first listing, so that no arrival goes unseen;
  // a stop request ends its waits too.
  std::shared_ptr<ArrivalWatch> watch = env.Link.WatchArrivals();
  env.Stop->attach(watch);
  env.Link.StopRequested = [stop = env.Stop] { return stop->requested(); };
  StationOutput output(*env.Out, *results, [&] {
    if (options.Once) watch->wake();
  });
  const SessionContext context{
      env.Link, env.WallClock, [](WallTime t) { return processLogger().timeStamp(t); }, provisioning->Message, mask,
      options,  output};
  Station station(env, options, context, output, watch);
  const int status = station.run();
  env.Stop->attach(nullptr);
  return status;
}

}  // namespace

int runStation(StationEnvironment& env, const StationOptions& options) {
  try {
    return run(env, options);
  } catch (const std::bad_alloc&) {
    logFatal().msg("Out of memory");
    return 255;
  }
}
