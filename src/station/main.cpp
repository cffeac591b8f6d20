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
               StationEnvironment env;
               env.Out = &out;
               env.Stop = &stop;
               return runStation(env, options);
             });
}
