#include "station/station_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::milliseconds;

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
    EXPECT_EQ(o.Command, StationCommand::Run) << o.Problem;
    EXPECT_EQ(o.AnswerWithin, c.AnswerWithin);
    EXPECT_EQ(o.Expect, c.Expect);
    EXPECT_EQ(o.Once, c.Once);
    EXPECT_EQ(o.ResultsPath, c.Results);
  }
}

TEST(StationOptions, AnswersAndRefusals) {
  const struct {
    std::vector<std::string_view> Args;
    StationCommand Command;
    std::string Problem;
  } cases[] = {
      {{"--once", "--help"}, StationCommand::Help, ""},
      {{"-h"}, StationCommand::Help, ""},
      {{"--version"}, StationCommand::Version, ""},
      {{"--answer-within", "0"},
       StationCommand::Refuse,
       "--answer-within takes a number of seconds above 0 and up to 86400, not \"0\""},
      {{"--answer-within", "ten"},
       StationCommand::Refuse,
       "--answer-within takes a number of seconds above 0 and up to 86400, not \"ten\""},
      {{"--answer-within", "nan"},
       StationCommand::Refuse,
       "--answer-within takes a number of seconds above 0 and up to 86400, not \"nan\""},
      {{"--answer-within"}, StationCommand::Refuse, "--answer-within needs a value"},
      {{"--expect", ""}, StationCommand::Refuse, "--expect needs a text that is not empty"},
      {{"--results="}, StationCommand::Refuse, "--results needs a file name"},
      {{"--onse"}, StationCommand::Refuse, "unknown argument \"--onse\""},
      {{"results.csv"}, StationCommand::Refuse, "unknown argument \"results.csv\""},
  };
  for (const auto& c : cases) {
    const StationOptions o = parseStationOptions(c.Args);
    EXPECT_EQ(o.Command, c.Command) << o.Problem;
    EXPECT_EQ(o.Problem, c.Problem);
  }
}

}  // namespace
