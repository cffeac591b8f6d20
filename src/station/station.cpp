#include "station/station.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <optional>
#include <thread>

#include "config/secret_mask.h"
#include "discovery/port_discovery.h"
#include "output/log.h"
#include "program/provisioning.h"
#include "program/startup.h"
#include "records/results_file.h"
#include "station/device_session.h"
#include "station/replug.h"
#include "station/station_output.h"
#include "units/fleet_units.h"
#include "units/issuance.h"
#include "units/label_scanner.h"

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

// A port of an adapter that the station has taken: its session while it
// runs, and what the station knows of it once it ended, so that the same
// adapter is not taken twice.
struct TakenPort {
  std::unique_ptr<DeviceSession> Session;
  std::thread Thread;
  bool Done = false;
  EndedSession Ended;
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
          AdapterSearch& search, std::atomic<bool>& waiting)
      : env_(env), options_(options), context_(context), output_(output), search_(search), waiting_(waiting) {}

  int run();
  // The sessions that were still at work when the stop's time ran out.
  size_t abandoned() const { return abandoned_; }

private:
  bool take(const SerialPortInfo& port, std::optional<Clock::time_point> appeared);
  void reap();
  bool mayTake(const std::string& name) const;
  bool busy() const;
  void stopAll();

  StationEnvironment& env_;
  const StationOptions& options_;
  const SessionContext& context_;
  StationOutput& output_;
  AdapterSearch& search_;
  std::atomic<bool>& waiting_;  // for the board: no device is being served
  std::map<std::string, TakenPort> taken_;
  std::map<std::string, HeldPort> held_;
  size_t abandoned_ = 0;
};

// When the port's node was made or last changed, where the system tells.
std::optional<Clock::time_point> nodeMade(LinkEnvironment& link, const std::string& name) {
  if (auto age = link.PortNodeAge(name)) return link.Now() - *age;
  return std::nullopt;
}

bool Station::take(const SerialPortInfo& port, std::optional<Clock::time_point> appeared) {
  if (auto h = held_.find(port.PortName);
      h != held_.end() && env_.Link.Now() - h->second.Tried < waitingWarningInterval)
    return false;
  TakenPort& t = taken_[port.PortName];
  if (t.Thread.joinable()) t.Thread.join();
  t = TakenPort{};
  t.Ended.Node = nodeMade(env_.Link, port.PortName);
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
    t.Ended.Unplugged = t.Session->unplugged();
    ++it;
  }
}

// An adapter is taken unless its session still runs, or ended and the
// adapter was not plugged in anew since.
bool Station::mayTake(const std::string& name) const {
  const auto it = taken_.find(name);
  if (it == taken_.end()) return true;
  return it->second.Done && pluggedInAnew(it->second.Ended, nodeMade(env_.Link, name));
}

bool Station::busy() const {
  return std::any_of(taken_.begin(), taken_.end(), [](const auto& e) { return !e.second.Done; });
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
  bool waiting = false;
  while (!env_.Stop->requested()) {
    reap();
    if (options_.Once && output_.devices() > 0) break;

    auto round = search_.look();
    if (!round) {
      logError().err(round.error()).msg("Failed to list ports");
      (void)search_.wait(false);
      continue;
    }
    const auto listed = [&](const std::string& name) {
      return std::any_of(round->Ports.begin(), round->Ports.end(), [&](auto& p) { return p.PortName == name; });
    };
    for (auto& [name, t] : taken_)
      if (t.Done && !listed(name)) t.Ended.AbsentSince = true;
    std::erase_if(held_, [&](const auto& h) { return !listed(h.first); });
    for (const auto& port : round->Ports) {
      if (!mayTake(port.PortName)) continue;
      if (options_.Once && (output_.devices() > 0 || busy())) break;
      // A port there at the start is as old as its node says.
      if (take(port, round->First ? std::nullopt : std::optional(link.Now()))) search_.portShown();
    }

    if (!busy() && !waiting) logInfo().msg("Waiting for an adapter...");
    waiting = !busy();
    if (waiting_.exchange(waiting) != waiting) context_.Sink.headerChanged();
    if (search_.wait(round->Ports.empty()))
      for (auto& [name, t] : taken_)
        if (t.Done) t.Ended.ArrivalSince = true;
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
  // The scanner's reader calls into the display and the unit source, which
  // go first.
  ~Bench() {
    if (Scanner) Scanner->stop();
  }

  Provisioning Provisioned;
  ResultsFile Results;
  std::unique_ptr<Lot> Units = {};
  std::unique_ptr<UnitRegister> Register = {};
  std::unique_ptr<Issuance> Issued = {};
  std::unique_ptr<LabelScanner> Scanner = {};
  std::unique_ptr<UnitSource> Source = {};
  std::unique_ptr<StationDisplay> Display = {};
  std::atomic<bool> Waiting{false};  // no device is being served
  ProgramEndHook EndHook = {};
  std::unique_ptr<AdapterSearch> Search = {};
  std::unique_ptr<StationOutput> Output = {};
  std::unique_ptr<SessionContext> Context = {};
  std::unique_ptr<Station> Floor = {};
};

// A unit that the bench's records name as issued from a lot, but that this
// lot's journal never issued, went out from a copy of the lot (or from the
// lot before its journal was lost): issuing from here would give it again.
Status issuedElsewhere(const Lot& lot, const Issuance& issued, const ResultsFile& results) {
  auto units = results.lotUnits([](std::chrono::milliseconds waited) { return waited < resultsLockPatience; });
  if (!units) return fail(std::move(units.error()));
  for (const std::string& label : *units) {
    if (!lot.findUnit(label) || issued.everIssued(label)) continue;
    return fail(results.path() + " records unit " + label + ", which " + issued.journalPath() +
                " never issued: it went out from another copy of this lot. Give the lot file that issued it (its "
                "journal lies beside it); a lot whose labels repeat an earlier lot's needs --results of its own");
  }
  return {};
}

// What the station waits for, as the board's header says.
std::string waitingFor(const Bench& bench) {
  if (bench.Scanner) {
    if (auto label = bench.Scanner->waiting()) return "the device of " + *label;
    return "a scan";
  }
  return bench.Waiting ? "an adapter" : "";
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
  if (options.Expect && mask.holdsSecret(*options.Expect))
    logWarning().msg(
        "--expect holds a secret of config.toml, and a command line is there for every user of this machine to "
        "read: expect a text of the device's answer that is not secret");
  auto bench = std::make_unique<Bench>(std::move(*provisioning), std::move(*results));
  env.Link.StopRequested = [stop = env.Stop] { return stop->requested(); };
  if (options.ValuesPath) {
    auto lot = loadLot(*options.ValuesPath);
    if (!lot) {
      logFatal().err(lot.error()).msg("Failed to load the lot file");
      return 255;
    }
    // Most likely the wrong file, or one saved before its rows were filled in.
    if (lot->rowCount() == 0) {
      logFatal()
          .err(Error(lot->name() + " has no units: give each unit a row below the header"))
          .msg("Failed to load the lot file");
      return 255;
    }
    // A unit is known by its label, in the journal and in the records.
    if (!lot->unitColumn()) {
      logFatal()
          .err(Error(lot->name() + " has no unit column: give each unit its label in a column headed unit"))
          .msg("Failed to load the lot file");
      return 255;
    }
    bench->Units = std::make_unique<Lot>(std::move(*lot));
    auto registered = UnitRegister::open(options.ResultsPath + ".units");
    if (!registered) {
      logFatal().err(registered.error()).msg("Failed to open the lot's journal");
      return 255;
    }
    bench->Register = std::make_unique<UnitRegister>(std::move(*registered));
    auto issued = Issuance::open(
        *bench->Units, [clock = env.WallClock] { return processLogger().timeStamp(clock()); }, bench->Register.get());
    if (!issued) {
      logFatal().err(issued.error()).msg("Failed to open the lot's journal");
      return 255;
    }
    bench->Issued = std::make_unique<Issuance>(std::move(*issued));
    if (auto elsewhere = issuedElsewhere(*bench->Units, *bench->Issued, bench->Results); !elsewhere) {
      logFatal().err(elsewhere.error()).msg("Failed to open the lot's journal");
      return 255;
    }
    const Issuance& is = *bench->Issued;
    const std::string summary = bench->Units->name() + ": " + std::to_string(is.units()) + " units, " +
                                std::to_string(is.issued()) + " issued, " + std::to_string(is.units() - is.issued()) +
                                " left";
    env.Out->write(summary + "\n");
    logInfo().msg(summary);
    if (const auto units = is.unfinished(); !units.empty()) {
      std::string list;
      for (size_t i = 0; i < units.size() && i < 10; ++i) list += (i ? ", " : "") + units[i];
      if (units.size() > 10) list += " and " + std::to_string(units.size() - 10) + " more";
      logWarning().msgf(
          "%s: %s issued without a result (%s): a station ended, or a record or its note in the journal could not "
          "be written, between the two; they stay issued, and their devices may have their values",
          {bench->Units->name(), units.size() == 1 ? "1 unit was" : std::to_string(units.size()) + " units were",
           list});
    }
  }
  if (options.ValuesPath || options.Scan) {
    FleetUnits::Parts parts{bench->Provisioned.Config,
                            bench->Provisioned.Message,
                            bench->Units.get(),
                            bench->Issued.get(),
                            nullptr,
                            [stop = env.Stop] { return stop->requested(); },
                            env.Checkpoint,
                            [b = bench.get()](size_t left) { b->Display->unitsLeft(left); }};
    if (options.Scan) {
      bench->Scanner = std::make_unique<LabelScanner>(
          [b = bench.get()](std::string_view label) { return static_cast<const FleetUnits&>(*b->Source).check(label); },
          bench->Units ? bench->Units->name() : std::string());
      parts.Scanner = bench->Scanner.get();
    }
    bench->Source = std::make_unique<FleetUnits>(std::move(parts));
  } else {
    bench->Source = std::make_unique<OneMessage>(bench->Provisioned.Message, mask);
  }
  // The search watches for arrivals from before its first listing; a stop
  // request ends its waits too.
  bench->Search = std::make_unique<AdapterSearch>(env.Link);
  env.Stop->attach(bench->Search->watch());
  if (env.Screen && !options.Plain) {
    bench->Display =
        makeBoardDisplay(*env.Out, *env.Screen,
                         BoardParts{[b = bench.get()] { return waitingFor(*b); }, options.ValuesPath || options.Scan});
  } else {
    bench->Display = std::make_unique<PlainDisplay>(*env.Out);
  }
  if (bench->Issued) bench->Display->unitsLeft(bench->Issued->units() - bench->Issued->issued());
  if (bench->Scanner) bench->Scanner->start([display = bench->Display.get()] { display->headerChanged(); });
  // However the program ends, the terminal goes back as it was.
  bench->EndHook = atProgramEnd([display = bench->Display.get()] { display->end(); },
                                [screen = env.Screen] {
                                  if (screen) screen->restore();
                                });
  bench->Output = std::make_unique<StationOutput>(
      *bench->Display, bench->Results, [stop = env.Stop] { return stop->requested(); },
      [&options, watch = bench->Search->watch()] {
        if (options.Once) watch->wake();
      });
  bench->Context = std::make_unique<SessionContext>(
      SessionContext{env.Link, env.WallClock, [](WallTime t) { return processLogger().timeStamp(t); }, *bench->Source,
                     options, *bench->Output, env.Checkpoint});
  bench->Floor =
      std::make_unique<Station>(env, options, *bench->Context, *bench->Output, *bench->Search, bench->Waiting);
  const int status = bench->Floor->run();
  // Nothing typed from now on reaches the display, which ends.
  if (bench->Scanner) bench->Scanner->stop();
  bench->Display->end();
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
