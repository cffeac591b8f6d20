/*
 * Feeds one scanner a run of lines and checks both what take() returns and, at the end, the whole
 * log in order. The steps build on each other, since a label left by one scan decides what the
 * next one logs.
 */
#include "station/label_scanner.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/link_fakes.h"

namespace {

// What a scanner's lines leave waiting for the next device, and what the
// station says of them.
TEST(LabelScanner, EachLabelWaitsForTheNextDevice) {
  linktest::Timeline log;
  linktest::TimelineLog scope(log);
  LabelScanner scanner([](std::string_view label) { return label.starts_with("K-"); }, "lot.csv");
  EXPECT_EQ(scanner.take(), std::nullopt);
  // The padding must be gone before the "K-" test, which would otherwise refuse this label.
  scanner.scanned("  K-0042\t");
  EXPECT_EQ(scanner.take(), "K-0042");
  EXPECT_EQ(scanner.take(), std::nullopt) << "one device takes it";
  scanner.scanned("K-0042");
  scanner.scanned("K-0043");
  EXPECT_EQ(scanner.take(), "K-0043");
  scanner.scanned("K-0044");
  // The refused X-9 also drops K-0044, which was still waiting.
  scanner.scanned("X-9");
  EXPECT_EQ(scanner.take(), std::nullopt) << "a label not of the lot leaves nothing waiting";
  // A blank line logs nothing, so the expected list ends with X-9.
  scanner.scanned("");
  EXPECT_EQ(log, (linktest::Timeline{
                     "info: Scanned K-0042: plug its device in",
                     "info: Scanned K-0042: plug its device in",
                     "warn: Scanned K-0043 in place of K-0042, which no device took",
                     "info: Scanned K-0044: plug its device in",
                     "warn: X-9 is not a unit of lot.csv: scan the label of a unit of the lot",
                 }));
}

}  // namespace
