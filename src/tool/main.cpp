#include "program/startup.h"
#include "tool/driver.h"
#include "tool/tool_options.h"

int main(int argc, char** argv) {
  const ToolArguments parsed = parseToolArguments(programArguments(argc, argv));
  // The relay lasts until the user stops the process; the port it holds is
  // then given back as it was found.
  runProgram({"provision", toolUsage(), parsed.Command, parsed.Problem, {}}, [](OutputStream& out) {
    DriverEnvironment env;
    env.Out = &out;
    return runProvision(env);
  });
}
