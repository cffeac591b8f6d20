#include "driver.h"
#include "output/log.h"
#include "platform/streams.h"

int main() {
  prepareStandardStreams();
  // The logger reads the local offset from UTC once, here at the start.
  processLogger();
  DriverEnvironment env;
  return runProvision(env);
}
