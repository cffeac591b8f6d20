#pragma once

#include <functional>

// Ctrl-C as a request that a program stops on its own, with what it has to
// say at the end, rather than being ended where it stands: on Linux SIGINT,
// SIGTERM, SIGQUIT and SIGHUP (unless started ignoring it, as nohup does),
// on Windows the console's Ctrl-C and Ctrl-Break. `request` is
// called on a thread of its own, once per stop asked for. To be called
// first thing in main, before any other thread starts (on Linux the signals
// are blocked in every thread and taken by one that waits for them).
void onStopRequest(std::function<void()> request);

// A change of the terminal's window (SIGWINCH on Linux), told on the thread
// that waits for the stop signals; for a program that called onStopRequest.
// A later call replaces `changed`, after any call of it under way.
void onWindowChange(std::function<void()> changed);
