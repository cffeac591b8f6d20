#include "program/startup.h"

#include <atomic>
#include <cstdlib>

#include "output/log.h"
#include "output/output_queue.h"
#include "platform/console_hold.h"
#include "platform/stop_request.h"
#include "program/version.h"
#include "release/port_release.h"

namespace {

[[noreturn]] void end(int status) {
  drainStandardStreams(outputDrainLimit);
  holdConsoleIfOurs();
  std::_Exit(status);
}

}  // namespace

std::vector<std::string_view> programArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

void runProgram(const ProgramStart& start, const std::function<int(OutputStream& out)>& run) {
  prepareStandardStreams();
  const std::string name(start.Name);
  switch (start.Command) {
    case ProgramCommand::Run: break;
    case ProgramCommand::Help: standardOutput().write(start.Usage); end(0);
    case ProgramCommand::Version: standardOutput().write(name + " " + std::string(programVersion()) + "\n"); end(0);
    case ProgramCommand::Refuse: standardError().write(name + ": " + start.Problem + "\n\n" + start.Usage); end(2);
  }
  // A stop gives the ports back as they were found. A program that handles
  // the stop itself has it asked first: Windows asks the console's handlers
  // last one first, so the release comes after, and Ctrl-C reaches the
  // program with its ports still open.
  releasePortsOnStop();
  OutputStream* out = &standardOutput();
  OutputStream* err = &standardError();
  if (start.Stop) {
    static std::function<void()> stop = start.Stop;
    static std::atomic<int> stops{0};
    onStopRequest([] {
      if (stops++ == 0) return stop();
      releaseOpenPorts();
      std::_Exit(130);
    });
    // Made after the stop's thread, which alone takes the stop signals.
    const QueuedStandardStreams queued = queuedStandardStreams();
    out = &queued.Out;
    err = &queued.Err;
  }
  // The local offset from UTC is read once, here at the start.
  Logger logger = standardErrorLogger(end, *err);
  ScopedProcessLogger scope(logger);
  end(run(*out));
}
