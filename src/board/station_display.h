#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/port_listing.h"
#include "platform/streams.h"
#include "platform/terminal.h"
#include "records/results_file.h"

// Where a device's session stands, for a display that shows it.
enum class SessionStep {
  Opening,   // its port is being opened
  Writing,   // its message is being written
  Waiting,   // its answer is awaited
  Released,  // it ended with nothing done (a port held elsewhere, a stop)
};

// The tally so far, as the result lines and the board give it.
struct Tally {
  int Ok = 0, Failed = 0, NotRecorded = 0;
  // Units at their first attempt (every device without a lot), and those
  // of them that were ok.
  int FirstAttempts = 0, FirstAttemptsOk = 0;
};

// What the station shows of its devices on standard output: plain lines,
// or a board redrawn in place on a terminal.
class StationDisplay {
public:
  virtual ~StationDisplay() = default;
  virtual void step(const SerialPortInfo& port, SessionStep step, std::string_view unit) = 0;
  // A device's result: its record, whether the record was written, and
  // the line that plain output shows for it.
  virtual void result(const StationRecord& record, bool recorded, const Tally& tally, std::string_view line) = 0;
  virtual void relay(std::string_view port, std::string_view line) = 0;
  // A line of the station's own: the lot at the start, the summary.
  virtual void say(std::string_view line) = 0;
  // What the board's header shows besides the tally changed (what the
  // station waits for).
  virtual void headerChanged() {}
  // The units of the lot that are left, told after each claim: the display
  // keeps its own count rather than ask the lot, whose journal may be slow.
  virtual void unitsLeft(size_t) {}
  // The display is done: a board draws its last state and hands the
  // terminal back as it found it. Once; the ones after do nothing.
  virtual void end() {}
};

// Today's lines, byte for byte: a result line per device, its relayed
// lines prefixed with its port. Relayed lines give way when the stream is
// behind.
class PlainDisplay final : public StationDisplay {
public:
  explicit PlainDisplay(OutputStream& out) : out_(out) {}
  void step(const SerialPortInfo&, SessionStep, std::string_view) override {}
  void result(const StationRecord&, bool, const Tally&, std::string_view line) override { out_.write(line); }
  void relay(std::string_view port, std::string_view line) override;
  void say(std::string_view line) override;

private:
  OutputStream& out_;
};

// What a board shows in its header besides the tally.
struct BoardParts {
  std::function<std::string()> WaitingFor;  // "an adapter", "a scan"; empty while busy
  bool ShowUnits = false;                   // with a lot or a scanner
};

// The board of sockets on a terminal (see board.h), redrawn in place, at
// most a few times a second and only where it changed, above a scrolling
// region that the relayed lines (and a log written to the same terminal)
// go to. A terminal too small for it turns it into plain lines, with a
// warning.
std::unique_ptr<StationDisplay> makeBoardDisplay(OutputStream& out, Terminal& terminal, BoardParts parts);
