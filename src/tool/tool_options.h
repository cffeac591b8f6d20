#pragma once

#include <span>
#include <string>
#include <string_view>

// The command line of provision. Without arguments the tool does its job;
// it also answers --help and --version, and refuses anything else before it
// reads config.toml or touches a port.

enum class ToolCommand { Run, Help, Version, Refuse };

struct ToolArguments {
  ToolCommand Command = ToolCommand::Run;
  std::string Problem;  // with Refuse: what is wrong, in a line
};

ToolArguments parseToolArguments(std::span<const std::string_view> args);

// What --help prints.
std::string_view toolUsage();

// The program's version, as the release names it.
std::string_view programVersion();
