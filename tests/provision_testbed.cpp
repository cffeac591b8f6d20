// The program as the end-to-end tests run it: the real driver, port layer and
// Linux listing, but the listing reads a fixture sysfs tree and names device
// nodes in a folder of the test's, pauses can be shortened, a port appears
// when the fixture gains an entry in either folder, and what keeps the
// adapter from showing a port is read from the fixture too.
//
//   provision_testbed --sys DIR --dev DIR [--lock-dir DIR] [--sleep-scale F]
//                     [--sleep-log FILE] [--fail-write NODE] [--kill-at STEP]
//                     [--station ARG...]
//   provision_testbed --print-message
//
// --lock-dir is where serial terminals' lock files are looked for, in place
// of the system's folders. --sleep-log appends each pause and each wait for
// a port as asked for (in seconds) to FILE, so tests can check the pauses
// without waiting them out. --fail-write makes
// writes to the port opened as NODE fail as a vanished line would.
// --kill-at ends the station with SIGKILL at a step of a device's session
// (claiming, claimed, written), as a crash or a power cut would. --station
// runs the provisioning station in place of the tool, with the arguments
// that follow; SIGINT, SIGTERM, SIGQUIT and SIGHUP then stop it as Ctrl-C
// does. Both start and
// end as their programs do.
// --print-message writes the device message made from ./config.toml.

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/device_message.h"
#include "discovery/adapter_diagnosis_posix.h"
#include "discovery/port_arrival_posix.h"
#include "discovery/port_listing_posix.h"
#include "platform/os_error.h"
#include "platform/streams.h"
#include "port/serial_port_posix.h"
#include "program/startup.h"
#include "station/station.h"
#include "station/station_options.h"
#include "tool/driver.h"
#include "tool/tool_options.h"

namespace {

// The fixture's arrivals, with the waits shortened as the pauses are, and
// each wait's length written to the log of pauses when there is one.
class FixtureWatch final : public ArrivalWatch {
public:
  FixtureWatch(const std::string& sysRoot, const std::string& devRoot, double scale, std::string log)
      : watch_(watchPortArrivalsUnder(sysRoot, devRoot)), scale_(scale), log_(std::move(log)) {}

  bool wait(std::chrono::milliseconds timeout) override {
    if (!log_.empty()) std::ofstream(log_, std::ios::app) << static_cast<double>(timeout.count()) / 1000 << "\n";
    return watch_->wait(std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(timeout.count()) * scale_)));
  }

  void wake() override { watch_->wake(); }

private:
  std::unique_ptr<ArrivalWatch> watch_;
  double scale_;
  std::string log_;
};

class WriteRefusingPort final : public SerialPort {
public:
  explicit WriteRefusingPort(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {}
  Status clearInput() override { return port_->clearInput(); }
  Expected<size_t> write(std::string_view) override { return fail(systemError(EIO)); }
  Expected<size_t> read(std::span<char> buffer) override { return port_->read(buffer); }
  Expected<size_t> readWithin(std::span<char> buffer, std::chrono::milliseconds timeout) override {
    return port_->readWithin(buffer, timeout);
  }
  Status close() override { return port_->close(); }

private:
  std::unique_ptr<SerialPort> port_;
};

int usage() {
  std::fputs(
      "usage: provision_testbed --sys DIR --dev DIR [--lock-dir DIR] [--sleep-scale F] [--sleep-log FILE]\n"
      "                         [--fail-write NODE] [--kill-at STEP] [--station ARG...]\n"
      "       provision_testbed --print-message\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sysRoot, devRoot, lockDir, sleepLog, failWrite, killAt;
  double sleepScale = 1.0;
  std::optional<std::vector<std::string_view>> station;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--station") {
      station.emplace(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--print-message") {
      auto config = loadConfigFromFile("config.toml");
      if (!config) return 1;
      auto message = marshalConfigToJSON(*config);
      if (!message) return 1;
      standardOutput().write(*message);
      return 0;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--sys")
      sysRoot = value;
    else if (arg == "--dev")
      devRoot = value;
    else if (arg == "--lock-dir")
      lockDir = value;
    else if (arg == "--sleep-scale")
      sleepScale = std::atof(value.c_str());
    else if (arg == "--sleep-log")
      sleepLog = value;
    else if (arg == "--fail-write")
      failWrite = value;
    else if (arg == "--kill-at")
      killAt = value;
    else
      return usage();
  }
  if (sysRoot.empty() || devRoot.empty()) return usage();

  LinkEnvironment link;
  link.ListPorts = [sysRoot, devRoot] { return listSerialPortsUnder(sysRoot, devRoot); };
  link.DiagnoseAdapter = [sysRoot] { return diagnoseAdapterUnder(sysRoot); };
  // The clock runs as much faster as the pauses are shorter.
  link.Now = [start = LinkEnvironment::Clock::now(), sleepScale] {
    const auto real = LinkEnvironment::Clock::now() - start;
    return start + std::chrono::duration_cast<LinkEnvironment::Clock::duration>(real / sleepScale);
  };
  link.WatchArrivals = [=]() -> std::unique_ptr<ArrivalWatch> {
    return std::make_unique<FixtureWatch>(sysRoot, devRoot, sleepScale, sleepLog);
  };
  link.Sleep = [sleepScale, sleepLog](unsigned seconds) {
    if (!sleepLog.empty()) std::ofstream(sleepLog, std::ios::app) << seconds << "\n";
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * sleepScale));
  };
  link.OpenPort = [lockDir, failWrite](std::string_view name,
                                       const LineSettings& settings) -> Expected<std::unique_ptr<SerialPort>> {
    const std::string_view folders[] = {lockDir};
    auto port = lockDir.empty() ? openSerialPort(name, settings) : openSerialPortLockedIn(name, settings, folders);
    if (!port || name != failWrite) return port;
    return std::make_unique<WriteRefusingPort>(std::move(*port));
  };
  // Started and ended as the programs are.
  if (!station) {
    runProgram({"provision", toolUsage(), ProgramCommand::Run, {}, {}}, [&](OutputStream& out) {
      DriverEnvironment env;
      env.Out = &out;
      env.Link = link;
      return runProvision(env);
    });
  }
  const StationOptions options = parseStationOptions(*station);
  if (options.Command != ProgramCommand::Run) return usage();
  static StopSwitch stop;
  runProgram({"provision-station", stationUsage(), ProgramCommand::Run, {}, [] { stop.request(); }},
             [&](OutputStream& out) {
               StationEnvironment env;
               env.Out = &out;
               env.Link = link;
               env.Stop = &stop;
               static std::unique_ptr<Terminal> screen = options.Plain ? nullptr : standardOutputTerminal();
               env.Screen = screen.get();
               if (!killAt.empty())
                 env.Checkpoint = [killAt](std::string_view step) {
                   if (step == killAt) ::raise(SIGKILL);
                 };
               return runStation(env, options);
             });
}
