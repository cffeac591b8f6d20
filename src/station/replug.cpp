/*
 * Absence from a listing settles it first, then node dates; unplugging with an arrival counts only
 * when undated.
 */
#include "station/replug.h"

bool pluggedInAnew(const EndedSession& ended, std::optional<EndedSession::Clock::time_point> node) {
  if (ended.AbsentSince) return true;
  if (node) return !ended.Node || *node - *ended.Node > sameNodeTolerance || *ended.Node - *node > sameNodeTolerance;
  return ended.Unplugged && ended.ArrivalSince && !ended.Node;
}
