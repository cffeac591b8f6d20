#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "output/log.h"
#include "output/output_queue.h"
#include "platform/console_hold.h"
#include "platform/stop_request.h"
#include "platform/streams.h"
#include "release/port_release.h"
#include "station/station.h"
#include "tool/tool_options.h"

namespace {

// The output that is queued goes first, for a while: a stream that nobody
// reads must not keep the station from ending.
[[noreturn]] void end(int status) {
  drainStandardStreams(outputDrainLimit);
  holdConsoleIfOurs();
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  prepareStandardStreams();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const StationOptions options = parseStationOptions(args);
  switch (options.Command) {
    case StationCommand::Run: break;
    case StationCommand::Help: standardOutput().write(stationUsage()); end(0);
    case StationCommand::Version:
      standardOutput().write("provision-station " + std::string(programVersion()) + "\n");
      end(0);
    case StationCommand::Refuse:
      standardError().write("provision-station: " + options.Problem + "\n\n" + std::string(stationUsage()));
      end(2);
  }
  // Ctrl-C stops the station, which closes its ports and sums up; a second
  // one ends it at once. Any other stop gives the ports back and ends the
  // process as the tool's does. Windows asks the console's handlers last
  // one first, so the station's own comes after the one that gives the
  // ports back: Ctrl-C reaches the station with its ports still open.
  releasePortsOnStop();
  static StopSwitch stop;
  static std::atomic<int> stops{0};
  onStopRequest([] {
    if (stops++ == 0) return stop.request();
    releaseOpenPorts();
    std::_Exit(130);
  });
  // A device's session never waits on a stream that is behind: both go
  // through queues. Made after the stop's thread, which alone takes the
  // stop signals.
  const QueuedStandardStreams streams = queuedStandardStreams();
  // The local offset from UTC is read once, here at the start.
  Logger logger = standardErrorLogger(end, streams.Err);
  ScopedProcessLogger scope(logger);
  StationEnvironment env;
  env.Out = &streams.Out;
  env.Stop = &stop;
  end(runStation(env, options));
}
