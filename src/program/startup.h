#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/streams.h"
#include "program/program_command.h"

// How both programs start and end, so that they do it alike.

// The arguments after the program's name.
std::vector<std::string_view> programArguments(int argc, char** argv);

struct ProgramStart {
  std::string_view Name;  // as --version and a refusal name it
  std::string Usage;      // what --help prints
  ProgramCommand Command = ProgramCommand::Run;
  std::string Problem;  // with Refuse: what is wrong, in a line
  // For a program that serves several devices at once and sums up at the
  // end: a first stop (Ctrl-C, SIGTERM, Ctrl-\, a terminal's hang-up) calls
  // this instead of ending the process, and standard output and the log go
  // through queues, so that a stream that nobody reads holds up no device.
  // A second stop gives the ports back and ends the process at once, with
  // status 130. Empty: a stop gives the ports back and ends the process as
  // the stop does.
  std::function<void()> Stop;
};

// Readies the standard streams before anything is opened, answers --help,
// --version (status 0) and a refused command line (status 2), gives the
// ports back on a stop, and makes the log on standard error with the local
// offset from UTC read once; then runs `run` with the program's standard
// output, and ends the process with the status it returns. However it ends,
// queued output is given outputDrainLimit to go, and a console made for the
// program alone waits for Enter, so that its user can read the last words.
[[noreturn]] void runProgram(const ProgramStart& start, const std::function<int(OutputStream& out)>& run);

// What a program does as it ends however it ends (its run's return, a
// fatal entry, a second stop): `beforeDrain` before its queued output is
// given its time to go, `afterDrain` after; for as long as the returned
// hook lives.
class ProgramEndHook {
public:
  ProgramEndHook() = default;
  explicit ProgramEndHook(int id) : id_(id) {}
  ProgramEndHook(ProgramEndHook&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  ProgramEndHook& operator=(ProgramEndHook&& other) noexcept {
    std::swap(id_, other.id_);
    return *this;
  }
  ~ProgramEndHook();

private:
  int id_ = 0;
};
[[nodiscard]] ProgramEndHook atProgramEnd(std::function<void()> beforeDrain, std::function<void()> afterDrain);
