#pragma once

#include <span>
#include <string>
#include <string_view>

#include "program/program_command.h"

// The command line of provision. Without arguments the tool does its job;
// it also answers --help and --version, and refuses anything else before it
// reads config.toml or touches a port.

struct ToolArguments {
  ProgramCommand Command = ProgramCommand::Run;
  std::string Problem;  // with Refuse: what is wrong, in a line
};

ToolArguments parseToolArguments(std::span<const std::string_view> args);

// What --help prints.
std::string toolUsage();
