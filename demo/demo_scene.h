#pragma once

#include <signal.h>

#include <filesystem>
#include <string>

// What both demos share: their own words beside the log, their pauses, and
// an end that removes the simulated adapters' folder however the demo ends.
namespace demo {

// One line of the demo's own on standard error, beginning "demo: ".
void say(const std::string& text);

void pause(double seconds);

// Ctrl-C and the other ways to stop a program, left by every thread to come
// to one that waits for them. Called before any thread starts.
sigset_t blockStopSignals();

// From now on `folder` goes with the process: at end(), or when one of the
// signals comes (taken by a thread of its own).
void removeAtEnd(std::filesystem::path folder, sigset_t signals);

// The folder went already, with the adapters in it.
void folderRemoved();

// Removes the folder, once, and ends the process at once.
[[noreturn]] void end(int status);

}  // namespace demo
