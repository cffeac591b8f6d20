/*
 * Runs parseToolArguments over a table of command lines and compares both the command and the
 * exact problem text, which is empty unless the command is Refuse.
 */
#include "tool/tool_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ToolOptions, Arguments) {
  struct Case {
    std::vector<std::string_view> Args;
    ProgramCommand Command;
    std::string Problem;
  };
  // {} is no argument and runs the tool, while {""} is one empty argument and is refused. Two
  // options are refused even when each is valid alone.
  const Case cases[] = {
      {{}, ProgramCommand::Run, ""},
      {{"--help"}, ProgramCommand::Help, ""},
      {{"-h"}, ProgramCommand::Help, ""},
      {{"--version"}, ProgramCommand::Version, ""},
      {{"--hlep"}, ProgramCommand::Refuse, "unknown argument \"--hlep\""},
      {{"config.toml"}, ProgramCommand::Refuse, "unknown argument \"config.toml\""},
      {{"-help"}, ProgramCommand::Refuse, "unknown argument \"-help\""},
      {{""}, ProgramCommand::Refuse, "unknown argument \"\""},
      {{"--help", "--version"}, ProgramCommand::Refuse, "provision takes at most one argument"},
  };
  for (const Case& c : cases) {
    const ToolArguments parsed = parseToolArguments(c.Args);
    EXPECT_EQ(parsed.Command, c.Command) << parsed.Problem;
    EXPECT_EQ(parsed.Problem, c.Problem);
  }
}

}  // namespace
