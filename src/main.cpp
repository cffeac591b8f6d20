#include <cstdlib>

#include "driver.h"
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
  // The local offset from UTC is read once, here at the start.
  Logger logger = standardErrorLogger(end);
  ScopedProcessLogger scope(logger);
  DriverEnvironment env;
  end(runProvision(env));
}
