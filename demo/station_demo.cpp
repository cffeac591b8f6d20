// Shows the provisioning station at work without hardware. The station's own
// code runs as it does at a bench: the loader, the dump, the log, the port
// listing, a session for each adapter, the results file and the relay. Only
// the place where the listing looks for ports differs: three simulated CH340
// adapters, plugged in one after another, whose ports are pseudo-terminals
// on whose far ends this program plays the devices. The second device never
// answers. Once every device has its result the demo stops the station as
// Ctrl-C does and shows the results file. Ctrl-C ends the demo at any time.
//
//     station_demo [CONFIG]      CONFIG: config.toml in the working folder
//
// The demo's own words go to standard error beside the log, each line
// beginning "demo: ".

#include <signal.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_scene.h"
#include "discovery/adapter_diagnosis_posix.h"
#include "discovery/port_listing_posix.h"
#include "output/log.h"
#include "platform/streams.h"
#include "platform/terminal.h"
#include "simulated_adapter.h"
#include "station/station.h"

namespace {

using demo::end;
using demo::pause;
using demo::say;

// The station stops as the program's Ctrl-C handler stops it.
StopSwitch stop;

// A device at the bench: when it is plugged in, what it answers to the
// message (nothing at all for the silent one), a line at a time.
struct Device {
  double PluggedAt;  // seconds after the station started
  std::vector<std::string> Answers;
};

void playDevice(SimulatedAdapter& adapter, const Device& device) {
  pause(device.PluggedAt);
  if (auto plugged = adapter.plugIn(); !plugged) {
    say(plugged.error().message());
    end(1);
  }
  say("an adapter is plugged in at USB " + adapter.location() + "; its port is " + adapter.portName() +
      (device.Answers.empty() ? "; this device never answers" : ""));
  const std::string message = adapter.receive(10);
  if (message.empty()) {
    say("the device at USB " + adapter.location() + " heard nothing from the station");
    end(1);
  }
  // Each unit of the lot its own client ID.
  std::string clientID;
  if (const size_t at = message.find("\"client_id\":\""); at != std::string::npos) {
    const size_t begin = at + 13;
    clientID = message.substr(begin, message.find('"', begin) - begin);
  }
  say("the device at USB " + adapter.location() + " received " + std::to_string(message.size()) +
      " bytes of settings, with the client ID " + clientID);
  for (const std::string& line : device.Answers) {
    pause(0.3);
    (void)adapter.send(line + "\r\n");
    adapter.waitUntilRead();
  }
}

// The records in the results file so far.
size_t recordsIn(const std::filesystem::path& results) {
  std::ifstream in(results);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines > 0 ? lines - 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  prepareStandardStreams();
  const sigset_t signals = demo::blockStopSignals();

  auto first = SimulatedAdapter::create();
  if (!first) {
    say(first.error().message());
    return 1;
  }
  const std::filesystem::path folder = (*first)->Folder;
  demo::removeAtEnd(folder, signals);
  std::vector<std::unique_ptr<SimulatedAdapter>> adapters;
  adapters.push_back(std::move(*first));
  for (int socket : {2, 3}) {
    auto adapter = adapters.front()->another(socket);
    if (!adapter) {
      say(adapter.error().message());
      end(1);
    }
    adapters.push_back(std::move(*adapter));
  }
  const std::array<Device, 3> devices{{
      {0.5, {"OK settings received", "wifi: connected", "server: registered"}},
      {2.0, {}},
      {3.0, {"OK settings received", "wifi: connected"}},
  }};

  const std::string results = (folder / "provision-results.csv").string();
  // A lot of three units, each with a client ID and a secret of its own.
  const std::string lot = (folder / "lot.csv").string();
  std::ofstream(lot, std::ios::binary)
      << "unit,authorization.oauth_password.client_id,authorization.oauth_password.client_secret\r\n"
         "K-0001,kiosk-01,unit-secret-0001\r\nK-0002,kiosk-02,unit-secret-0002\r\nK-0003,kiosk-03,unit-secret-0003\r\n";
  say("a lot of three units, " + lot + ": each unit its own client ID and client secret");
  const std::string_view args[] = {"--answer-within", "3", "--expect", "OK", "--results", results, "--values", lot};
  const StationOptions options = parseStationOptions(args);
  say("the station starts as \"provision-station --answer-within 3 --expect OK --results " + results + " --values " +
      lot + "\"; three simulated CH340 adapters (USB 1A86:7523) will be plugged in one after another");

  // The station's log, with its own end: a fatal entry ends the demo too.
  Logger logger = standardErrorLogger([](int status) { end(status); });
  ScopedProcessLogger scope(logger);

  StationEnvironment env;
  if (argc > 1) env.ConfigPath = argv[1];
  const std::string sysRoot = adapters.front()->sysRoot(), devRoot = adapters.front()->devRoot();
  env.Link.ListPorts = [sysRoot, devRoot] { return listSerialPortsUnder(sysRoot, devRoot); };
  env.Link.DiagnoseAdapter = [sysRoot] { return diagnoseAdapterUnder(sysRoot); };
  env.Link.WatchArrivals = [&adapter = *adapters.front()] { return adapter.watchArrivals(); };
  env.Stop = &stop;
  // On a terminal the station shows its board, as it does at a bench.
  const std::unique_ptr<Terminal> screen = standardOutputTerminal();
  env.Screen = screen.get();

  std::vector<std::thread> bench;
  for (size_t i = 0; i < devices.size(); ++i) bench.emplace_back(playDevice, std::ref(*adapters[i]), devices[i]);
  // The stop comes once every device has its record, and the last lines have
  // been relayed.
  std::thread stopper([&] {
    for (int i = 0; i < 300 && recordsIn(results) < devices.size(); ++i) pause(0.1);
    pause(0.5);
    say("every device has its result: the station is stopped, as Ctrl-C stops it");
    stop.request();
  });
  const int status = runStation(env, options);
  stopper.join();
  for (auto& device : bench) device.join();

  std::ifstream in(results, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::string shown;
  for (char c : text)
    if (c != '\r') shown += c;
  say("the station ended with status " + std::to_string(status) + " (1: a device failed); its results file, " +
      results + " (UTF-8 with a byte-order mark, CR LF line ends):");
  standardOutput().write(shown);
  const size_t records = recordsIn(results);
  if (status == 1 && records == devices.size()) say("the end: 3 devices, 2 ok, 1 that never answered");
  adapters.clear();
  demo::folderRemoved();  // with the first adapter
  return status == 1 && records == devices.size() ? 0 : 1;
}
