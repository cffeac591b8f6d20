#include <cstdlib>
#include <string>
#include <vector>

#include "output/log.h"
#include "platform/console_hold.h"
#include "platform/streams.h"
#include "release/port_release.h"
#include "tool/driver.h"
#include "tool/tool_options.h"

namespace {

// However the run ends, a console made for it alone waits for Enter first,
// so that the user can read the last entry.
[[noreturn]] void end(int status) {
  holdConsoleIfOurs();
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  prepareStandardStreams();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (const ToolArguments parsed = parseToolArguments(args); parsed.Command) {
    case ToolCommand::Run: break;
    case ToolCommand::Help: standardOutput().write(toolUsage()); end(0);
    case ToolCommand::Version: standardOutput().write("provision " + std::string(programVersion()) + "\n"); end(0);
    case ToolCommand::Refuse:
      standardError().write("provision: " + parsed.Problem + "\n\n" + std::string(toolUsage()));
      end(2);
  }
  // The relay lasts until the user stops the process; the port it holds is
  // then given back as it was found.
  releasePortsOnStop();
  // The local offset from UTC is read once, here at the start.
  Logger logger = standardErrorLogger(end);
  ScopedProcessLogger scope(logger);
  DriverEnvironment env;
  end(runProvision(env));
}
