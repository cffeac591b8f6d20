#pragma once

#include <chrono>
#include <string>
#include <string_view>

// How a connection notices a link that went quiet: TCP keepalives after an
// idle time, probes at an interval, and so many unanswered probes before the
// link counts as gone; data sent and not acknowledged for as long counts
// the same (on Linux).
struct Keepalives {
  std::chrono::seconds Idle{10};
  std::chrono::seconds Interval{5};
  int Probes = 3;
};

// The connection string with the driver's keepalive settings added, and its
// own log files turned off (Debian's driver entry turns one on, written to
// /tmp for every process). Settings the string already names are kept as
// they are.
std::string withLinkSettings(std::string_view connectionString, const Keepalives& keepalives);

// The connection string with the value of every password attribute (`Pwd`,
// `Password`, in any case) replaced by "***", so that it can be shown.
// A value that runs past the end of the string is masked to the end.
std::string maskPasswords(std::string_view connectionString);

// `text` with every password of the connection string in it replaced by
// "***": for a driver's words, which might quote one.
std::string hidePasswords(std::string_view text, std::string_view connectionString);
