/*
 * Checks the parser through its public function alone, with tables of argument lists and the
 * outcome each must give. One test covers accepted settings and their defaults, the other the
 * early answers and the exact wording of refusals, so a changed message in the parser must be
 * changed here too.
 */
#include "station/station_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::milliseconds;

// The empty list pins the defaults. The other two rows give values in both spellings, as a
// separate argument and after an equals sign.
TEST(StationOptions, Settings) {
  const struct {
    std::vector<std::string_view> Args;
    milliseconds AnswerWithin;
    std::optional<std::string> Expect;
    bool Once;
    std::string Results;
  } cases[] = {
      {{}, milliseconds(10000), std::nullopt, false, "provision-results.csv"},
      {{"--answer-within", "2.5", "--expect", "READY", "--once", "--results", "r.csv"},
       milliseconds(2500),
       "READY",
       true,
       "r.csv"},
      {{"--answer-within=30", "--expect=OK v2", "--results=/tmp/x.csv"},
       milliseconds(30000),
       "OK v2",
       false,
       "/tmp/x.csv"},
  };
  for (const auto& c : cases) {
    const StationOptions o = parseStationOptions(c.Args);
    // Prints the parser's problem when a list that should be accepted is refused, which tells more
    // than the command's number.
    EXPECT_EQ(o.Command, ProgramCommand::Run) << o.Problem;
    EXPECT_EQ(o.AnswerWithin, c.AnswerWithin);
    EXPECT_EQ(o.Expect, c.Expect);
    EXPECT_EQ(o.Once, c.Once);
    EXPECT_EQ(o.ResultsPath, c.Results);
  }
  // The trailing space in "MAC " must survive, as the parser trims nothing.
  const std::vector<std::string_view> fleet = {"--values", "lot.csv", "--scan", "--device-id-after=MAC "};
  const StationOptions o = parseStationOptions(fleet);
  EXPECT_EQ(o.Command, ProgramCommand::Run) << o.Problem;
  EXPECT_EQ(o.ValuesPath, "lot.csv");
  EXPECT_TRUE(o.Scan);
  EXPECT_EQ(o.DeviceIDAfter, "MAC ");
}

// The row with --once before --help shows that help wins over settings already read. Zero, a word
// and "nan" fail for different reasons inside the seconds parser but share one message. An empty
// value is tried both as an argument of its own and after the equals sign, since the two take
// different paths.
TEST(StationOptions, AnswersAndRefusals) {
  const struct {
    std::vector<std::string_view> Args;
    ProgramCommand Command;
    std::string Problem;
  } cases[] = {
      {{"--once", "--help"}, ProgramCommand::Help, ""},
      {{"-h"}, ProgramCommand::Help, ""},
      {{"--version"}, ProgramCommand::Version, ""},
      {{"--answer-within", "0"},
       ProgramCommand::Refuse,
       "--answer-within takes a number of seconds above 0 and up to 86400, not \"0\""},
      {{"--answer-within", "ten"},
       ProgramCommand::Refuse,
       "--answer-within takes a number of seconds above 0 and up to 86400, not \"ten\""},
      {{"--answer-within", "nan"},
       ProgramCommand::Refuse,
       "--answer-within takes a number of seconds above 0 and up to 86400, not \"nan\""},
      {{"--answer-within"}, ProgramCommand::Refuse, "--answer-within needs a value"},
      {{"--expect", ""}, ProgramCommand::Refuse, "--expect needs a text that is not empty"},
      {{"--values="}, ProgramCommand::Refuse, "--values needs a file name"},
      {{"--device-id-after", ""}, ProgramCommand::Refuse, "--device-id-after needs a text that is not empty"},
      {{"--results="}, ProgramCommand::Refuse, "--results needs a file name"},
      {{"--onse"}, ProgramCommand::Refuse, "unknown argument \"--onse\""},
      {{"results.csv"}, ProgramCommand::Refuse, "unknown argument \"results.csv\""},
  };
  for (const auto& c : cases) {
    const StationOptions o = parseStationOptions(c.Args);
    EXPECT_EQ(o.Command, c.Command) << o.Problem;
    // Compared for help and version too, where the problem must stay empty.
    EXPECT_EQ(o.Problem, c.Problem);
  }
}

}  // namespace
