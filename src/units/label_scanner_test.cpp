#include "units/label_scanner.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/link_fakes.h"

namespace {

using Label = LabelScanner::Label;

// K- labels are units; K-0007 was provisioned already, K-0008's attempt is
// under way.
LabelScanner::Verdict lot(std::string_view label) {
  if (!label.starts_with("K-")) return {false, {}, false};
  if (label == "K-0007")
    return {true, "K-0007 was provisioned at 10:32: scan it again to provision it once more", false, 1};
  if (label == "K-0008") return {true, "K-0008 is being provisioned on COM3", true, 1};
  return {};
}

// What a scanner's lines leave waiting for the next device, and what the
// station says of them.
TEST(LabelScanner, EachLabelWaitsForTheNextDevice) {
  linktest::Timeline log;
  linktest::TimelineLog scope(log);
  LabelScanner scanner(lot, "lot.csv");
  EXPECT_EQ(scanner.take(), std::nullopt);
  scanner.scanned("  K-0042\t");
  EXPECT_EQ(scanner.take(), (Label{"K-0042", {}, {}}));
  EXPECT_EQ(scanner.take(), std::nullopt) << "one device takes it";
  scanner.scanned("K-0042");
  scanner.scanned("K-0043");
  EXPECT_EQ(scanner.take(), (Label{"K-0043", {}, {}}));
  scanner.scanned("K-0044");
  scanner.scanned("X-9");
  EXPECT_EQ(scanner.take(), std::nullopt) << "a label not of the lot leaves nothing waiting";
  scanner.scanned("");
  scanner.scanned("K-0045");
  scanner.scannedTooLong();
  EXPECT_EQ(scanner.take(), std::nullopt) << "a line too long to be a label leaves nothing waiting";
  EXPECT_EQ(log, (linktest::Timeline{
                     "info: Scanned K-0042: plug its device in",
                     "info: Scanned K-0042: plug its device in",
                     "warn: Scanned K-0043 in place of K-0042, which no device took",
                     "info: Scanned K-0044: plug its device in",
                     "warn: X-9 is not a unit of lot.csv: scan the label of a unit of the lot",
                     "info: Scanned K-0045: plug its device in",
                     "warn: A scanned line longer than 1024 bytes was ignored: set the scanner to end each label "
                     "with Enter, then scan the label again",
                 }));
}

// A unit already provisioned waits only once its hold was told and it was
// scanned again at once; one whose attempt is under way never does. A scan
// twice in a row of a unit with no hold confirms nothing.
TEST(LabelScanner, AUnitOnHoldIsScannedTwice) {
  linktest::Timeline log;
  linktest::TimelineLog scope(log);
  LabelScanner scanner(lot, "lot.csv");
  scanner.scanned("K-0007");
  EXPECT_EQ(scanner.waiting(), "K-0007");
  scanner.scanned("K-0007");
  EXPECT_EQ(scanner.take(), (Label{"K-0007", 1, {}}));
  scanner.scanned("K-0007");
  scanner.scanned("K-0001");
  scanner.scanned("K-0007");
  EXPECT_EQ(scanner.take(), (Label{"K-0007", {}, 1})) << "not twice in a row: its hold still stands";
  scanner.scanned("K-0008");
  scanner.scanned("K-0008");
  EXPECT_EQ(scanner.take(), std::nullopt);
  scanner.scanned("K-0009");
  scanner.scanned("K-0009");
  EXPECT_EQ(scanner.take(), (Label{"K-0009", {}, {}}));
  EXPECT_EQ(log, (linktest::Timeline{
                     "warn: K-0007 was provisioned at 10:32: scan it again to provision it once more",
                     "info: Scanned K-0007: plug its device in",
                     "warn: K-0007 was provisioned at 10:32: scan it again to provision it once more",
                     "warn: Scanned K-0001 in place of K-0007, which no device took",
                     "warn: K-0007 was provisioned at 10:32: scan it again to provision it once more",
                     "warn: K-0008 is being provisioned on COM3",
                     "warn: K-0008 is being provisioned on COM3",
                     "info: Scanned K-0009: plug its device in",
                     "info: Scanned K-0009: plug its device in",
                 }));
}

}  // namespace
