// Shows the tool at work without hardware. The tool's own code runs as it
// does for a user: the loader, the dump, the log, the port listing, the
// serial port layer, the line reader and the relay. Only the place where the
// listing looks for ports differs: a simulated CH340 adapter whose port is a
// pseudo-terminal, on whose far end this program plays the device. The
// device takes the settings, answers, is pulled out and plugged in again,
// and answers once more; then the demo asks the link to stop, which the tool
// itself never does, and ends. Ctrl-C ends it at any time.
//
//     provision_demo [CONFIG]      CONFIG: config.toml in the working folder
//
// The demo's own words go to standard error beside the log, each line
// beginning "demo: ".

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "demo_scene.h"
#include "discovery/port_listing_posix.h"
#include "output/log.h"
#include "platform/streams.h"
#include "simulated_adapter.h"
#include "tool/driver.h"

namespace {

using demo::end;
using demo::pause;
using demo::say;

// Set by the device once the scene is over; the relay ends at its next line.
std::atomic<bool> sceneOver{false};
// Set when the tool's run has returned.
std::atomic<bool> toolDone{false};

// The device's part, beside the tool.
void playDevice(SimulatedAdapter& adapter) {
  const std::string message = adapter.receive(60);
  if (message.empty()) {
    say("the device heard nothing from the tool");
    end(1);
  }
  say("the device received " + std::to_string(message.size()) + " bytes of settings and answers");
  for (const char* line : {"OK settings received\r\n", "wifi: connected\r\n", "server: registered\r\n"}) {
    pause(0.4);
    (void)adapter.send(line);
    adapter.waitUntilRead();
  }

  pause(0.5);
  say("the adapter is pulled out");
  adapter.pullOut();
  pause(3);
  say("the adapter is plugged in again");
  if (auto plugged = adapter.plugIn(); !plugged) {
    say(plugged.error().message());
    end(1);
  }
  // The line waits in the port until the tool has opened it again.
  (void)adapter.send("server: connected again\r\n");
  adapter.waitUntilRead();
  pause(0.4);
  // The tool relays until it is stopped: after this last line it is.
  sceneOver = true;
  (void)adapter.send("status: ready\r\n");
  for (int i = 0; i < 100 && !toolDone; ++i) pause(0.1);
  if (!toolDone) {
    say("the tool did not stop");
    end(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  prepareStandardStreams();
  const sigset_t signals = demo::blockStopSignals();

  auto adapter = SimulatedAdapter::create();
  if (!adapter) {
    say(adapter.error().message());
    return 1;
  }
  demo::removeAtEnd((*adapter)->Folder, signals);
  if (auto plugged = (*adapter)->plugIn(); !plugged) {
    say(plugged.error().message());
    end(1);
  }
  say("a simulated CH340 adapter (USB 1A86:7523) is plugged in; its port is " + (*adapter)->portName());

  // The tool's log, with its own end: a fatal entry ends the demo too.
  Logger logger = standardErrorLogger([](int status) { end(status); });
  ScopedProcessLogger scope(logger);

  DriverEnvironment env;
  if (argc > 1) env.ConfigPath = argv[1];
  const std::string sysRoot = (*adapter)->sysRoot(), devRoot = (*adapter)->devRoot();
  env.Link.ListPorts = [sysRoot, devRoot] { return listSerialPortsUnder(sysRoot, devRoot); };
  env.Link.StopRequested = [] { return sceneOver.load(); };
  std::thread device(playDevice, std::ref(**adapter));
  const int status = runProvision(env);
  toolDone = true;
  device.join();
  if (status == 0) say("the end: the tool relays the device's lines until it is stopped, as here");
  adapter->reset();
  demo::folderRemoved();  // with the adapter
  return status;
}
