#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "program/program_command.h"

// The command line of provision-station.

struct StationOptions {
  ProgramCommand Command = ProgramCommand::Run;
  std::string Problem;  // with Refuse: what is wrong, in a line
  // How long a device has for its first line after the message.
  std::chrono::milliseconds AnswerWithin{10000};
  // Text that the first line must hold for the device to pass.
  std::optional<std::string> Expect;
  // The first device only; the exit status is its result.
  bool Once = false;
  std::string ResultsPath = "provision-results.csv";
  // The lot file: each unit its own values, one row each.
  std::optional<std::string> ValuesPath;
  // Unit labels from standard input (a barcode scanner), each for the next
  // device.
  bool Scan = false;
  // The text after which a device's answer gives its own identity.
  std::optional<std::string> DeviceIDAfter;
  // Plain lines on a terminal too, in place of the board.
  bool Plain = false;
};

StationOptions parseStationOptions(std::span<const std::string_view> args);

// What --help prints.
std::string stationUsage();
