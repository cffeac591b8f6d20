#include "program/startup.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "output/log.h"
#include "output/output_queue.h"
#include "platform/console_hold.h"
#include "platform/stop_request.h"
#include "program/version.h"
#include "release/port_release.h"

namespace {

struct EndHooks {
  std::mutex Mutex;
  int Next = 1;
  std::map<int, std::pair<std::function<void()>, std::function<void()>>> Hooks;
};

EndHooks& endHooks() {
  static EndHooks* hooks = new EndHooks;  // for the life of the process
  return *hooks;
}

// The hooks of the end, in order: each before the drain, the drain, each
// after it.
void endWith(std::chrono::milliseconds drain) {
  EndHooks& hooks = endHooks();
  decltype(EndHooks::Hooks) taken;
  {
    const std::lock_guard lock(hooks.Mutex);
    taken.swap(hooks.Hooks);
  }
  for (auto& [id, hook] : taken)
    if (hook.first) hook.first();
  drainStandardStreams(drain);
  for (auto& [id, hook] : taken)
    if (hook.second) hook.second();
}

[[noreturn]] void end(int status) {
  endWith(outputDrainLimit);
  holdConsoleIfOurs();
  std::_Exit(status);
}

// A second stop ends the program at once: its output has but a moment.
constexpr std::chrono::milliseconds secondStopDrain{300};

}  // namespace

ProgramEndHook::~ProgramEndHook() {
  if (id_ == 0) return;
  EndHooks& hooks = endHooks();
  const std::lock_guard lock(hooks.Mutex);
  hooks.Hooks.erase(id_);
}

ProgramEndHook atProgramEnd(std::function<void()> beforeDrain, std::function<void()> afterDrain) {
  EndHooks& hooks = endHooks();
  const std::lock_guard lock(hooks.Mutex);
  const int id = hooks.Next++;
  hooks.Hooks.emplace(id, std::make_pair(std::move(beforeDrain), std::move(afterDrain)));
  return ProgramEndHook(id);
}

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
      endWith(secondStopDrain);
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
