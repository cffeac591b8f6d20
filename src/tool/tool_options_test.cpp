#include "tool/tool_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ToolOptions, Arguments) {
  struct Case {
    std::vector<std::string_view> Args;
    ToolCommand Command;
    std::string Problem;
  };
  const Case cases[] = {
      {{}, ToolCommand::Run, ""},
      {{"--help"}, ToolCommand::Help, ""},
      {{"-h"}, ToolCommand::Help, ""},
      {{"--version"}, ToolCommand::Version, ""},
      {{"--hlep"}, ToolCommand::Refuse, "unknown argument \"--hlep\""},
      {{"config.toml"}, ToolCommand::Refuse, "unknown argument \"config.toml\""},
      {{"-help"}, ToolCommand::Refuse, "unknown argument \"-help\""},
      {{""}, ToolCommand::Refuse, "unknown argument \"\""},
      {{"--help", "--version"}, ToolCommand::Refuse, "provision takes at most one argument"},
  };
  for (const Case& c : cases) {
    const ToolArguments parsed = parseToolArguments(c.Args);
    EXPECT_EQ(parsed.Command, c.Command) << parsed.Problem;
    EXPECT_EQ(parsed.Problem, c.Problem);
  }
}

}  // namespace
