#include "program/startup.h"
#include "station/station.h"
#include "station/station_options.h"

int main(int argc, char** argv) {
  const StationOptions options = parseStationOptions(programArguments(argc, argv));
  // Ctrl-C stops the station, which closes its ports and sums up; a second
  // one ends it at once.
  static StopSwitch stop;
  runProgram({"provision-station", stationUsage(), options.Command, options.Problem, [] { stop.request(); }},
             [&](OutputStream& out) {
               // For the life of the process: a session that a stop leaves behind
               // goes on using it until the end.
               static StationEnvironment env;
               env.Out = &out;
               env.Stop = &stop;
               // The board, where standard output is a terminal; kept to the
               // process's end, which hands the terminal back.
               static std::unique_ptr<Terminal> screen = options.Plain ? nullptr : standardOutputTerminal();
               env.Screen = screen.get();
               return runStation(env, options);
             });
}
