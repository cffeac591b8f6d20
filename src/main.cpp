#include <cstdlib>

#include "driver.h"
#include "link/port_release.h"
#include "output/log.h"
#include "platform/console_hold.h"
#include "platform/streams.h"

namespace {

// However the run ends, a console made for it alone waits for Enter first,
// so that the user can read the last entry.
[[noreturn]] void end(int status) {
  holdConsoleIfOurs();
  std::_Exit(status);
}

}  // namespace

int main() {
  prepareStandardStreams();
  // The relay lasts until the user stops the process; the port it holds is
  // then given back as it was found.
  releasePortsOnStop();
  // The local offset from UTC is read once, here at the start.
  Logger logger = standardErrorLogger(end);
  ScopedProcessLogger scope(logger);
  DriverEnvironment env;
  end(runProvision(env));
}
