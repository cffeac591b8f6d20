#include "station/station.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <new>
#include <optional>
#include <thread>

#include "config/secret_mask.h"
#include "discovery/port_discovery.h"
#include "output/log.h"
#include "station/device_session.h"
#include "station/results_file.h"
#include "tool/driver.h"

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

// The station's output, records and tally, which every session shares. The
// record goes first, and on its own: a device's flush to the disk, or a
// lock held elsewhere, holds up no other device's lines. Each line is one
// write, so lines of two devices never mix; relayed lines give way when the
// stream is behind.
class StationOutput final : public SessionSink {
public:
  StationOutput(OutputStream& out, ResultsFile& results, std::function<bool()> stopRequested,
                std::function<void()> judged)
      : out_(out), results_(results), stopRequested_(std::move(stopRequested)), judged_(std::move(judged)) {}

  void result(const StationRecord& r) override {
    const Status recorded = results_.append(r, [this](std::chrono::milliseconds waited) {
      // A stop waits no longer than another station's append takes.
      return waited < (stopRequested_() ? resultsLockPatienceAtStop : resultsLockPatience);
    });
    {
      const std::lock_guard lock(mutex_);
      const bool ok = recorded && r.Result == "ok";
      (ok ? ok_ : failed_) += 1;
      if (!recorded) notRecorded_ += 1;
      lastOk_ = ok;
      out_.write(resultLine(r, recorded ? nullptr : &recorded.error()));
    }
    if (!recorded)
      logError().err(recorded.error()).msgf("Failed to record the result of %s in %s", {r.Port, results_.path()});
    logInfo().msgf("Result for %s: %s", {r.Port, r.Result});
    judged_();
  }

  void relay(std::string_view port, std::string_view line) override {
    std::string out(port);
    out += ": ";
    out += line;
    out += '\n';
    const std::lock_guard lock(mutex_);
    out_.writeIfRoom(out);
  }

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
    const int devices = ok_ + failed_;
    out_.write("Stopped: " + std::to_string(devices) + (devices == 1 ? " device, " : " devices, ") + tally() + "\n");
  }

private:
  // A device whose record failed is told so first, with its own result in
  // brackets: the back end will not hear of it.
  std::string resultLine(const StationRecord& r, const Error* notRecorded) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", r.Seconds);
    std::string outcome = r.Result + " after " + seconds + " s";
    if (r.Result == "ok" || r.Result == "unexpected-answer" || !r.FirstLine.empty())
      outcome += ", first line \"" + cellText(r.FirstLine) + "\"";
    std::string line = r.Port;
    if (!r.Location.empty()) line += " (USB " + r.Location + ")";
    line += ": ";
    if (notRecorded)
      line += "not recorded (" + outcome + "): " + cellText(notRecorded->message());
    else
      line += outcome;
    line += "; " + tally() + "\n";
    return line;
  }

  std::string tally() const {
    std::string text = std::to_string(ok_) + " ok, " + std::to_string(failed_) + " failed";
    if (notRecorded_ > 0) text += ", " + std::to_string(notRecorded_) + " not recorded";
    return text;
  }

  OutputStream& out_;
  ResultsFile& results_;
  std::function<bool()> stopRequested_;
  std::function<void()> judged_;
  mutable std::mutex mutex_;
  int ok_ = 0, failed_ = 0, notRecorded_ = 0;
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

// A port that another program held when the station tried it: left to that
// program, and tried again at the waiting pace for as long as it is listed.
struct HeldPort {
  Clock::time_point Tried;
  bool Warned = false;
};

class Station {
public:
  Station(StationEnvironment& env, const StationOptions& options, const SessionContext& context, StationOutput& output,
          std::shared_ptr<ArrivalWatch> watch)
      : env_(env), options_(options), context_(context), output_(output), watch_(std::move(watch)) {}

  int run();
  // The sessions that were still at work when the stop's time ran out.
  size_t abandoned() const { return abandoned_; }

private:
  bool take(const SerialPortInfo& port, std::optional<Clock::time_point> appeared);
  void reap();
  bool mayTakeAgain(const std::string& name, const TakenPort& taken);
  void stopAll();

  StationEnvironment& env_;
  const StationOptions& options_;
  const SessionContext& context_;
  StationOutput& output_;
  std::shared_ptr<ArrivalWatch> watch_;
  std::map<std::string, TakenPort> taken_;
  std::map<std::string, HeldPort> held_;
  size_t abandoned_ = 0;
};

bool Station::take(const SerialPortInfo& port, std::optional<Clock::time_point> appeared) {
  if (auto h = held_.find(port.PortName);
      h != held_.end() && env_.Link.Now() - h->second.Tried < waitingWarningInterval)
    return false;
  TakenPort& t = taken_[port.PortName];
  if (t.Thread.joinable()) t.Thread.join();
  t = TakenPort{};
  if (auto age = env_.Link.PortNodeAge(port.PortName)) t.Node = env_.Link.Now() - *age;
  t.Session = std::make_unique<DeviceSession>(context_, port, appeared);
  t.Thread = std::thread([session = t.Session.get()] { session->run(); });
  return true;
}

void Station::reap() {
  for (auto it = taken_.begin(); it != taken_.end();) {
    const std::string& name = it->first;
    TakenPort& t = it->second;
    if (t.Done || !t.Session || !t.Session->finished()) {
      ++it;
      continue;
    }
    t.Thread.join();
    if (t.Session->held()) {
      // Said once at debug level: with two stations at one bench, each
      // finds the other's devices so. A port that stays held is worth a
      // warning, once.
      auto [h, fresh] = held_.try_emplace(name);
      if (fresh)
        logDebug().msgf("Port %s is held by another program", {name});
      else if (!h->second.Warned) {
        h->second.Warned = true;
        logWarning().msgf("%s is held by another program: left to it", {name});
      }
      h->second.Tried = env_.Link.Now();
      it = taken_.erase(it);
      continue;
    }
    held_.erase(name);
    t.Done = true;
    t.Ended = t.Session->ended();
    ++it;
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

// Each session sees the stop within a read's slice or a write's limit; one
// that takes longer (a driver that hangs) is left behind, with what it uses,
// so that the summary still comes.
void Station::stopAll() {
  const auto deadline = std::chrono::steady_clock::now() + sessionStopLimit;
  for (auto& [name, t] : taken_) {
    if (!t.Thread.joinable()) continue;
    while (!t.Session->finished() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (t.Session->finished()) {
      t.Thread.join();
    } else {
      t.Thread.detach();
      ++abandoned_;
    }
  }
}

int Station::run() {
  LinkEnvironment& link = env_.Link;
  std::optional<std::vector<SerialPortInfo>> previous;
  bool first = true;
  bool waiting = false;
  AdapterNotice notice;
  ArrivalPace pace;
  std::optional<Clock::time_point> looked;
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
    const auto listed = [&](const std::string& name) {
      return std::any_of(selected.begin(), selected.end(), [&](auto& p) { return p.PortName == name; });
    };
    for (auto& [name, t] : taken_)
      if (t.Done && !listed(name)) t.AbsentSince = true;
    std::erase_if(held_, [&](const auto& h) { return !listed(h.first); });
    for (const auto& port : selected) {
      auto it = taken_.find(port.PortName);
      if (it != taken_.end() && !mayTakeAgain(port.PortName, it->second)) continue;
      if (options_.Once &&
          (output_.devices() > 0 || std::any_of(taken_.begin(), taken_.end(), [](auto& e) { return !e.second.Done; })))
        break;
      // A port there at the start is as old as its node says.
      if (take(port, first ? std::nullopt : std::optional(link.Now()))) pace.portShown();
    }
    first = false;

    const bool busy = std::any_of(taken_.begin(), taken_.end(), [](auto& e) { return !e.second.Done; });
    if (!busy && !waiting) logInfo().msg("Waiting for an adapter...");
    waiting = !busy;
    // What keeps an adapter from showing a port, while none shows one: at
    // the waiting pace, so that two looks in a row are that far apart.
    const Clock::time_point now = link.Now();
    if (selected.empty() && (!looked || now - *looked >= waitingWarningInterval)) {
      looked = now;
      notice.look(link.DiagnoseAdapter());
    }
    if (watch_->wait(pace.nextWait(now, waitingWarningInterval))) {
      pace.arrived(link.Now());
      for (auto& [name, t] : taken_)
        if (t.Done) t.ArrivalSince = true;
    }
  }
  stopAll();
  if (abandoned_ > 0)
    logWarning().msgf("%s of the devices were still being served when the station stopped: they have no record",
                      {std::to_string(abandoned_)});
  if (options_.Once) return output_.devices() > 0 && output_.lastOk() ? 0 : 1;
  output_.summary();
  return output_.failed() == 0 ? 0 : 1;
}

// What the sessions use, in one place: when a stop leaves a session behind,
// all of it is left to the process's end.
struct Bench {
  Provisioning Provisioned;
  ResultsFile Results;
  SecretMask Mask;
  std::unique_ptr<StationOutput> Output;
  std::unique_ptr<SessionContext> Context;
  std::unique_ptr<Station> Floor;
};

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
  if (options.Expect && mask.holdsSecret(*options.Expect))
    logWarning().msg(
        "--expect holds a secret of config.toml, and a command line is there for every user of this machine to "
        "read: expect a text of the device's answer that is not secret");
  auto bench = std::make_unique<Bench>(Bench{std::move(*provisioning), std::move(*results), mask, {}, {}, {}});
  // A watch from before the first listing, so that no arrival goes unseen;
  // a stop request ends its waits too.
  std::shared_ptr<ArrivalWatch> watch = env.Link.WatchArrivals();
  env.Stop->attach(watch);
  env.Link.StopRequested = [stop = env.Stop] { return stop->requested(); };
  bench->Output = std::make_unique<StationOutput>(
      *env.Out, bench->Results, [stop = env.Stop] { return stop->requested(); },
      [&options, watch] {
        if (options.Once) watch->wake();
      });
  bench->Context = std::make_unique<SessionContext>(
      SessionContext{env.Link, env.WallClock, [](WallTime t) { return processLogger().timeStamp(t); },
                     bench->Provisioned.Message, bench->Mask, options, *bench->Output});
  bench->Floor = std::make_unique<Station>(env, options, *bench->Context, *bench->Output, watch);
  const int status = bench->Floor->run();
  env.Stop->attach(nullptr);
  if (bench->Floor->abandoned() > 0) (void)bench.release();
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
