/*
 * Turns the command line into a ProgramCommand and builds the help text. Nothing is printed here
 * and the process is not ended: main hands both results to runProgram.
 */
#include "tool/tool_options.h"

#include "discovery/adapter.h"

// Expects the arguments without the program's name, so an empty span gives the default Command,
// Run.
ToolArguments parseToolArguments(std::span<const std::string_view> args) {
  if (args.empty()) return {};
  // One option alone: the tool has no other settings to combine it with.
  if (args.size() > 1) return {ProgramCommand::Refuse, "provision takes at most one argument"};
  const std::string_view arg = args[0];
  if (arg == "-h" || arg == "--help") return {ProgramCommand::Help, {}};
  if (arg == "--version") return {ProgramCommand::Version, {}};
  // Matching is exact, so "-help" ends here too. The quotes keep an empty argument visible in the
  // message.
  return {ProgramCommand::Refuse, "unknown argument \"" + std::string(arg) + "\""};
}

// The USB id comes from usbID(), and the last line is chosen when compiling for Windows or another
// platform.
std::string toolUsage() {
  return "Usage: provision [--help | --version]\n"
         "\n"
         "Sends the settings in config.toml, in the folder it is started in, to the\n"
         "device behind the USB serial adapter (" +
         usbID() +
         "), then shows every line the\n"
         "device answers until you stop it with Ctrl-C. Diagnostics go to standard\n"
         "error, one JSON object per line.\n"
         "\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "To begin, copy config.example.toml to config.toml and edit it.\n"
#ifdef _WIN32
         "More in README.txt, beside provision.exe.\n";
#else
         "More in the manual page: man provision\n";
#endif
}
