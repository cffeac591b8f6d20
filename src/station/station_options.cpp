/*
 * Turns the command line into a StationOptions value in one pass from left to right, and builds
 * the help text. Nothing is thrown or printed for a bad argument: the first one ends the pass, and
 * the caller gets a Refuse command with a one-line problem. Help and version end the pass as well,
 * so the caller must look at Command before it uses any other field. Options that are not given
 * keep the defaults of the struct.
 */
#include "station/station_options.h"

#include "discovery/adapter.h"

#include <charconv>
#include <cmath>

namespace {

// Starts from a fresh StationOptions, so settings parsed before the bad argument are dropped and a
// refusal carries only its problem.
StationOptions refuse(std::string problem) {
  StationOptions o;
  o.Command = ProgramCommand::Refuse;
  o.Problem = std::move(problem);
  return o;
}

// Seconds as a positive decimal number, at most a day.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be used up, so "10s" is refused although it starts with a number.
  // from_chars also reads "nan" and "inf" without an error; a NaN would pass both range
  // comparisons, as each is false for it, hence isfinite.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > 86400)
    return std::nullopt;
  // Rounding up keeps a tiny positive wait from becoming zero: 0.0001 s gives 1 ms, and 2.5 s
  // gives 2500 ms. The upper limit keeps the product far within int64_t.
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
}

}  // namespace

StationOptions parseStationOptions(std::span<const std::string_view> args) {
  StationOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Returns at once, so arguments after it are not checked, while a bad one before it has
    // already been refused.
    if (arg == "-h" || arg == "--help") {
      o.Command = ProgramCommand::Help;
      return o;
    }
    if (arg == "--version") {
      o.Command = ProgramCommand::Version;
      return o;
    }
    if (arg == "--once") {
      o.Once = true;
      continue;
    }
    if (arg == "--scan") {
      o.Scan = true;
      continue;
    }
    if (arg == "--plain") {
      o.Plain = true;
      continue;
    }
    // The options that take a value, as "--name VALUE" or "--name=VALUE".
    std::string_view name = arg, value;
    bool hasValue = false;
    // Splits at the first equals sign only, so "--expect=a=b" gives the value "a=b". hasValue
    // keeps "--values=", an empty value, apart from "--values" with none, which takes the next
    // argument.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    // Names are checked before a value is fetched, so an unknown option is reported as such and
    // not as lacking a value. A switch written as "--once=1" ends here too, as the switches above
    // match only the bare word.
    if (name != "--answer-within" && name != "--expect" && name != "--results" && name != "--values" &&
        name != "--device-id-after")
      return refuse("unknown argument \"" + std::string(arg) + "\"");
    if (!hasValue) {
      if (i + 1 >= args.size()) return refuse(std::string(name) + " needs a value");
      // Moves the loop past the value. The next argument is taken whatever it looks like:
      // "--expect --once" expects the text "--once". When an option is repeated, the last value
      // wins.
      value = args[++i];
    }
    if (name == "--answer-within") {
      auto wait = parseSeconds(value);
      if (!wait)
        return refuse("--answer-within takes a number of seconds above 0 and up to 86400, not \"" + std::string(value) +
                      "\"");
      o.AnswerWithin = *wait;
    } else if (name == "--expect") {
      if (value.empty()) return refuse("--expect needs a text that is not empty");
      o.Expect = std::string(value);
    } else if (name == "--results") {
      if (value.empty()) return refuse("--results needs a file name");
      o.ResultsPath = std::string(value);
    } else if (name == "--values") {
      if (value.empty()) return refuse("--values needs a file name");
      o.ValuesPath = std::string(value);
    } else {
      // This last branch relies on the name check above: only --device-id-after can still arrive
      // here. A new option with a value needs its name there and a branch before this one.
      if (value.empty()) return refuse("--device-id-after needs a text that is not empty");
      o.DeviceIDAfter = std::string(value);
    }
  }
  return o;
}

// The adapter's ID comes from usbID() at run time, so the help follows the discovery code. The
// preprocessor picks the last literal, and each choice ends the statement itself.
std::string stationUsage() {
  return "Usage: provision-station [--answer-within SECONDS] [--expect TEXT] [--once]\n"
         "                         [--results FILE] [--values LOT] [--scan]\n"
         "                         [--device-id-after TEXT] [--plain] | --help | --version\n"
         "\n"
         "Provisions every device whose USB serial adapter (" +
         usbID() +
         ") is plugged in,\n"
         "one after another or several at once: each gets the settings in config.toml,\n"
         "from the folder it is started in, and a result from its first answer, kept\n"
         "in a CSV file. Stop it with Ctrl-C: it sums up and exits 0 when no device\n"
         "failed, 1 otherwise.\n"
         "\n"
         "  --answer-within SECONDS  how long a device has for its first line\n"
         "                           (default 10)\n"
         "  --expect TEXT            the first line must hold TEXT for \"ok\"\n"
         "  --once                   handle the first device only; exit 0 when it\n"
         "                           was ok, 1 otherwise\n"
         "  --results FILE           the CSV file that each device's record is\n"
         "                           added to (default provision-results.csv)\n"
         "  --values LOT             a CSV file with one row per unit, each labelled\n"
         "                           in its unit column: each device gets the next\n"
         "                           unit's values, issued once\n"
         "  --scan                   read each unit's label from a scanner (standard\n"
         "                           input) before its device is plugged in\n"
         "  --device-id-after TEXT   record what follows TEXT in the device's answer\n"
         "                           as its own identity\n"
         "  --plain                  result lines on a terminal too, not the board\n"
         "  -h, --help               show this help and exit\n"
         "  --version                show the version and exit\n"
         "\n"
#ifdef _WIN32
         "More in README.txt, beside provision-station.exe.\n";
#else
         "More in the manual page: man provision-station\n";
#endif
}
