#include "units/issuance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "testing/temp_folder.h"

namespace {

const AppendFile::LockWait noWait = [](std::chrono::milliseconds) { return false; };

std::string now() { return "2026-12-18T10:32:05.000+01:00"; }

const std::string lotText =
    "unit,wifi.ssid,wifi.password\n"
    "K-0001,net-1,pw-1\n"
    "K-0002,net-2,pw-2\n"
    "K-0003,net-3,pw-3\n"
    "K-0004,net-4,pw-4\n";

Lot lotOf(const std::string& text, const std::string& path) {
  auto lot = parseLot(text, path);
  EXPECT_TRUE(lot) << lot.error().message();
  return std::move(*lot);
}

struct TwoVersions {
  std::string Name;
  std::string Other;  // the second station's version of the lot
  // Whether each station goes on issuing once it has read the other's
  // entries: its version must hold each unit issued as it was issued.
  bool FirstGoesOn, SecondGoesOn;
};

const TwoVersions versions[] = {
    {"a copy", lotText, true, true},
    {"a row inserted above",
     "unit,wifi.ssid,wifi.password\nK-0000,net-0,pw-0\nK-0001,net-1,pw-1\nK-0002,net-2,pw-2\nK-0003,net-3,pw-3\n"
     "K-0004,net-4,pw-4\n",
     false, true},
    {"rows reordered",
     "unit,wifi.ssid,wifi.password\nK-0004,net-4,pw-4\nK-0003,net-3,pw-3\nK-0002,net-2,pw-2\nK-0001,net-1,pw-1\n", true,
     true},
    {"columns reordered",
     "wifi.password,unit,wifi.ssid\npw-1,K-0001,net-1\npw-2,K-0002,net-2\npw-3,K-0003,net-3\npw-4,K-0004,net-4\n", true,
     true},
    {"a secret edited",
     "unit,wifi.ssid,wifi.password\nK-0001,net-1,pw-X\nK-0002,net-2,pw-2\nK-0003,net-3,pw-3\nK-0004,net-4,pw-4\n", true,
     false},
    {"a row deleted", "unit,wifi.ssid,wifi.password\nK-0002,net-2,pw-2\nK-0003,net-3,pw-3\nK-0004,net-4,pw-4\n", true,
     false},
    {"a label edited",
     "unit,wifi.ssid,wifi.password\nK-0001X,net-1,pw-1\nK-0002,net-2,pw-2\nK-0003,net-3,pw-3\nK-0004,net-4,pw-4\n",
     true, false},
    {"a value edited",
     "unit,wifi.ssid,wifi.password\nK-0001,net-9,pw-1\nK-0002,net-2,pw-2\nK-0003,net-3,pw-3\nK-0004,net-4,pw-4\n", true,
     false},
};

// Two stations share a journal, each with its own version of the lot, and
// take turns: whatever the versions, no unit goes to two devices, and one
// whose version disagrees with an issued unit issues nothing more.
TEST(Issuance, TwoVersionsOfALotNeverIssueAUnitTwice) {
  for (const TwoVersions& v : versions) {
    SCOPED_TRACE(v.Name);
    TempFolder folder;
    const std::string path = (folder / "lot.csv").string();
    const Lot first = lotOf(lotText, path);
    const Lot second = lotOf(v.Other, path);
    auto a = Issuance::open(first, now);
    ASSERT_TRUE(a) << a.error().message();
    auto b = Issuance::open(second, now);
    ASSERT_TRUE(b) << b.error().message();

    std::multiset<std::string> issued;
    bool refused[2] = {false, false};
    for (int turn = 0; turn < 6; ++turn) {
      const bool firstTurn = turn % 2 == 0;
      Issuance& station = firstTurn ? *a : *b;
      const Lot& lot = firstTurn ? first : second;
      auto claim = station.claim(std::nullopt, "COM" + std::to_string(turn), noWait);
      if (!claim) {
        EXPECT_NE(claim.error().message().find("give the lot as it was issued"), std::string::npos)
            << claim.error().message();
        refused[firstTurn ? 0 : 1] = true;
        continue;
      }
      if (!*claim) continue;
      issued.emplace(lot.unitLabel((*claim)->Row));
    }
    for (const std::string& label : issued) EXPECT_EQ(issued.count(label), 1u) << label;
    EXPECT_EQ(refused[0], !v.FirstGoesOn);
    EXPECT_EQ(refused[1], !v.SecondGoesOn);
    // A restart with the second version: refused where it disagrees.
    EXPECT_EQ(bool(Issuance::open(second, now)), v.SecondGoesOn);
  }
}

// Units that differ only in their secrets: two labels swapped in the lot
// would give an issued unit's secret to the next device, and are told by
// the journal's keyed digest, which holds no secret that a guess can be
// tested against without the key.
TEST(Issuance, LabelsSwappedAmongSecrets) {
  TempFolder folder;
  const std::string path = (folder / "lot.csv").string();
  const Lot before = lotOf("unit,wifi.password\nK-0001,pw-1\nK-0002,pw-2\n", path);
  const Lot swapped = lotOf("unit,wifi.password\nK-0002,pw-1\nK-0001,pw-2\n", path);
  auto first = Issuance::open(before, now);
  ASSERT_TRUE(first);
  auto running = Issuance::open(swapped, now);
  ASSERT_TRUE(running);
  ASSERT_TRUE(first->claim(std::nullopt, "COM1", noWait));
  auto next = running->claim(std::nullopt, "COM2", noWait);
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().message().find("issued to unit K-0001"), std::string::npos) << next.error().message();
  EXPECT_FALSE(Issuance::open(swapped, now));
  EXPECT_TRUE(Issuance::open(before, now));
  std::ifstream journal(path + ".issued");
  const std::string text((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("pw-1"), std::string::npos);
}

// A scanned unit: issued again only when it is not under way here, and,
// once it was ok or has no result, only when its hold was told and it was
// scanned again, with no attempt added since.
TEST(Issuance, AScannedUnitOnHold) {
  TempFolder folder;
  const std::string path = (folder / "lot.csv").string();
  const Lot lot = lotOf(lotText, path);
  auto issuance = Issuance::open(lot, now);
  ASSERT_TRUE(issuance) << issuance.error().message();
  const Issuance::Scanned k1{0, {}};
  EXPECT_EQ(issuance->holdOf(k1), std::nullopt);
  auto claim = issuance->claim(k1, "/dev/ttyUSB0", noWait);
  ASSERT_TRUE(claim && *claim);
  auto hold = issuance->holdOf({0, 1});
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->Why, "K-0001 is being provisioned on /dev/ttyUSB0");
  EXPECT_TRUE(hold->Final);
  auto second = issuance->claim(Issuance::Scanned{0, 1}, "/dev/ttyUSB1", noWait);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "K-0001 is being provisioned on /dev/ttyUSB0");

  ASSERT_TRUE(issuance->finished(**claim, DeviceResult::Ok, noWait));
  hold = issuance->holdOf(k1);
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->Why, "K-0001 was provisioned at 10:32: scan it again to provision it once more");
  EXPECT_FALSE(hold->Final);
  EXPECT_EQ(hold->Attempts, 1u);
  EXPECT_EQ(issuance->holdOf({0, 1}), std::nullopt);
  // A confirmation from before another station's attempt confirms nothing.
  auto other = Issuance::open(lot, now);
  ASSERT_TRUE(other);
  auto elsewhere = other->claim(Issuance::Scanned{0, 1}, "COM7", noWait);
  ASSERT_TRUE(elsewhere && *elsewhere);
  auto stale = issuance->claim(Issuance::Scanned{0, 1}, "/dev/ttyUSB1", noWait);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(),
            "K-0001 was issued at 10:32 and has no result yet: if no station is provisioning it, scan it again to "
            "provision it once more");
  ASSERT_TRUE(other->finished(**elsewhere, DeviceResult::Ok, noWait));
  auto again = issuance->claim(Issuance::Scanned{0, 2}, "/dev/ttyUSB1", noWait);
  ASSERT_TRUE(again && *again) << (again ? "" : again.error().message());
  EXPECT_EQ((*again)->Attempt, 3u);

  // A record that could not be written leaves the unit without a result,
  // after a restart too.
  issuance->unrecorded(**again);
  hold = issuance->holdOf(k1);
  ASSERT_TRUE(hold);
  EXPECT_NE(hold->Why.find("K-0001 was issued at 10:32 and has no result yet"), std::string::npos);
  auto failed = issuance->claim(Issuance::Scanned{1, {}}, "/dev/ttyUSB2", noWait);
  ASSERT_TRUE(failed && *failed);
  ASSERT_TRUE(issuance->finished(**failed, DeviceResult::NoAnswer, noWait));
  EXPECT_EQ(issuance->holdOf({1, {}}), std::nullopt) << "a unit that failed is scanned once";
  auto restarted = Issuance::open(lot, now);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->unfinished(), std::vector<std::string>{"K-0001"});
  EXPECT_EQ(restarted->issued(), 2u);
  EXPECT_TRUE(restarted->everIssued("K-0002"));
  EXPECT_FALSE(restarted->everIssued("K-0003"));
}

// A copy of the lot, under another name or in another folder, begins a
// journal of its own: the bench's register tells it, at its start and at a
// claim, whether the original issued a unit with a result or without.
TEST(Issuance, ACopyOfTheLotIssuesNothingTwice) {
  TempFolder folder;
  auto bench = UnitRegister::open((folder / "provision-results.csv.units").string());
  ASSERT_TRUE(bench);
  const Lot original = lotOf(lotText, (folder / "lot.csv").string());
  const Lot copy = lotOf(lotText, (folder / "lot (1).csv").string());
  auto issuing = Issuance::open(original, now, &*bench);
  ASSERT_TRUE(issuing);
  auto copied = Issuance::open(copy, now, &*bench);
  ASSERT_TRUE(copied) << "nothing issued yet";
  ASSERT_TRUE(issuing->claim(std::nullopt, "COM1", noWait));  // no result
  auto next = copied->claim(std::nullopt, "COM2", noWait);
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().message().find("unit K-0001 was issued from " + registeredPath(original.name() + ".issued")),
            std::string::npos)
      << next.error().message();
  EXPECT_FALSE(copied->claim(Issuance::Scanned{2, {}}, "COM2", noWait)) << "the copy issues nothing more";
  auto restarted = Issuance::open(copy, now, &*bench);
  ASSERT_FALSE(restarted);
  EXPECT_NE(restarted.error().message().find("this lot is a copy of that one"), std::string::npos);
  // The original goes on.
  auto more = issuing->claim(std::nullopt, "COM1", noWait);
  ASSERT_TRUE(more && *more);
  EXPECT_TRUE(Issuance::open(original, now, &*bench));
}

// An entry cut short by a crash does not count; one written by an earlier
// version of the station, under the same header, does.
TEST(Issuance, ReadsTheJournalAsItWasLeft) {
  TempFolder folder;
  const std::string path = (folder / "lot.csv").string();
  const Lot lot = lotOf(lotText, path);
  {
    auto issuance = Issuance::open(lot, now);
    ASSERT_TRUE(issuance);
    ASSERT_TRUE(issuance->claim(std::nullopt, "COM1", noWait));
  }
  std::ofstream(path + ".issued", std::ios::app) << "issued,3,1,K-0002,2026-12-18T10:33:00";
  auto issuance = Issuance::open(lot, now);
  ASSERT_TRUE(issuance) << issuance.error().message();
  EXPECT_EQ(issuance->issued(), 1u);
  auto next = issuance->claim(std::nullopt, "COM1", noWait);
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(lot.unitLabel((*next)->Row), "K-0002");
}

}  // namespace
