#pragma once

#include <chrono>
#include <optional>

// Whether an adapter whose session has ended is there anew: the station
// serves each adapter once for as long as it stays plugged in, and again
// once it was pulled out and plugged in.

// What the station knows of a port whose session has ended.
struct EndedSession {
  using Clock = std::chrono::steady_clock;
  // When its node was made or last changed, as the system told when the
  // station took the port; nothing where the system does not tell.
  std::optional<Clock::time_point> Node;
  bool Unplugged = false;     // the session ended as the port closed under it
  bool AbsentSince = false;   // missing from a listing since it ended
  bool ArrivalSince = false;  // a port appeared since it ended
};

// The same node dates the same, within the clocks' rounding.
inline constexpr std::chrono::milliseconds sameNodeTolerance{50};

// Missing from a listing since, with a node that is not the one it had, or,
// where the system dates no node, unplugged and a port arrived since. `node`
// is when its node was made, as the system tells now.
bool pluggedInAnew(const EndedSession& ended, std::optional<EndedSession::Clock::time_point> node);
