#pragma once

// Ports given back when the process is stopped from outside. Stopped with
// Ctrl-C, by a terminal that closes or by a service manager, a process that
// did nothing would leave its port as it had made it: in exclusive mode,
// which keeps the next run out of a pseudo-terminal that outlives us (a
// network serial bridge's), and with our line settings on a terminal that a
// user may go on to use.

// For the program alone, once at start, never in tests: on SIGINT, SIGTERM,
// SIGHUP and SIGQUIT (on Windows, on every console control event) gives the
// open ports back, then lets the stop take its usual course, so the process
// ends with the status that the stop gives. A signal that the process was
// started with ignored stays ignored.
void releasePortsOnStop();

// Gives back every port the process holds open: exclusive mode off, the
// line settings found at open put back, the port closed. Safe in a signal
// handler and in a console control handler, for a program with stop
// handling of its own; the process is to end after it. Until then a read or
// write of a port given back waits for that end, saying nothing.
void releaseOpenPorts();
