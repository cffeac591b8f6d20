#include "board/station_display.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "board/board.h"
#include "output/log.h"

void PlainDisplay::relay(std::string_view port, std::string_view line) {
  std::string out(port);
  out += ": ";
  out += line;
  out += '\n';
  out_.writeIfRoom(out);
}

void PlainDisplay::say(std::string_view line) {
  std::string out(line);
  out += '\n';
  out_.write(out);
}

namespace {

using Clock = std::chrono::steady_clock;

// Redraws come at most this often, so that a busy bench costs the terminal
// little; a device waiting for its answer counts its seconds once a second.
constexpr std::chrono::milliseconds redrawInterval{250};
constexpr std::chrono::seconds countInterval{1};

std::string moveTo(size_t row) { return "\x1b[" + std::to_string(row) + ";1H"; }

// The cursor kept and put back, with its colours (DECSC and DECRC).
constexpr std::string_view saveCursor = "\x1b\x37", restoreCursor = "\x1b\x38";

class BoardDisplay final : public StationDisplay {
public:
  BoardDisplay(OutputStream& out, Terminal& terminal, BoardParts parts)
      : out_(out), terminal_(terminal), parts_(std::move(parts)), plainLines_(out) {
    view_.ShowUnits = parts_.ShowUnits;
    terminal_.onResize([this] {
      const std::lock_guard lock(mutex_);
      resized_ = true;
      changed_.notify_one();
    });
    thread_ = std::thread([this] { run(); });
  }

  ~BoardDisplay() override {
    terminal_.onResize(nullptr);
    end();
    thread_.join();
  }

  void step(const SerialPortInfo& port, SessionStep step, std::string_view unit) override {
    const std::lock_guard lock(mutex_);
    const std::string key = port.Location.empty() ? port.PortName : port.Location;
    auto it = sockets_.find(key);
    if (step == SessionStep::Released) {
      if (it == sockets_.end()) return;
      // A port that another program held is none of this bench's sockets;
      // one that had a result keeps it.
      if (it->second.ResultTime.empty())
        sockets_.erase(it);
      else
        it->second.State = SocketState::Done;
      dirty_ = true;
      changed_.notify_one();
      return;
    }
    SocketView& s = sockets_[key];
    s.Socket = key;
    s.Port = port.PortName;
    switch (step) {
      case SessionStep::Opening:
        // Its next device: the last one's result goes.
        s = SocketView();
        s.Socket = key;
        s.Port = port.PortName;
        s.State = SocketState::Opening;
        break;
      case SessionStep::Writing:
        s.State = SocketState::Writing;
        s.Unit = terminalText(unit);
        break;
      case SessionStep::Waiting:
        s.State = SocketState::Waiting;
        s.Unit = terminalText(unit);
        s.Since = Clock::now();
        break;
      case SessionStep::Released: break;
    }
    dirty_ = true;
    changed_.notify_one();
  }

  void result(const StationRecord& r, bool recorded, const Tally& tally, std::string_view line) override {
    const std::lock_guard lock(mutex_);
    if (plain_) return plainLines_.result(r, recorded, tally, line);
    const std::string key = r.Location.empty() ? r.Port : r.Location;
    SocketView& s = sockets_[key];
    s.Socket = key;
    s.Port = r.Port;
    s.State = SocketState::Done;
    s.Result = r.Result;
    s.Recorded = recorded;
    s.Unit = terminalText(r.Unit);
    s.FirstLine = cellText(r.FirstLine);
    // The time of day of its end: "2026-03-04T09:15:02.047+01:00".
    s.ResultTime = r.Ended.size() >= 19 ? r.Ended.substr(11, 8) : r.Ended;
    tally_ = tally;
    dirty_ = true;
    changed_.notify_one();
  }

  void relay(std::string_view port, std::string_view line) override {
    const std::lock_guard lock(mutex_);
    if (plain_) return plainLines_.relay(port, line);
    // Into the scrolling region below the board, each line cleared to its
    // end, so that no older text shows behind a shorter one.
    std::string out(port);
    out += ": ";
    out += terminalText(line);
    out += "\x1b[K\n";
    out_.writeIfRoom(out);
  }

  void headerChanged() override {
    const std::lock_guard lock(mutex_);
    dirty_ = true;
    changed_.notify_one();
  }

  void unitsLeft(size_t left) override {
    const std::lock_guard lock(mutex_);
    view_.UnitsLeft = left;
    dirty_ = true;
    changed_.notify_one();
  }

  void say(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    if (plain_ || ended_) return plainLines_.say(line);
    std::string out(line);
    out += "\x1b[K\n";
    out_.write(out);
  }

  void end() override {
    std::unique_lock lock(mutex_);
    if (ended_) return;
    ended_ = true;
    if (!plain_ && drawn_) {
      draw(lock, false);
      handBack();
    }
    changed_.notify_one();
  }

private:
  // The board's lines as the station stands now.
  std::vector<std::string> frame(size_t width) {
    view_.Devices = tally_.Ok + tally_.Failed;
    view_.Ok = tally_.Ok;
    view_.Failed = tally_.Failed;
    view_.NotRecorded = tally_.NotRecorded;
    view_.FirstAttempts = tally_.FirstAttempts;
    view_.FirstAttemptsOk = tally_.FirstAttemptsOk;
    view_.WaitingFor = parts_.WaitingFor ? terminalText(parts_.WaitingFor()) : std::string();
    view_.Sockets.clear();
    for (const auto& [key, s] : sockets_) view_.Sockets.push_back(s);
    return renderBoard(view_, width, Clock::now(), true);
  }

  // Draws what changed since the last frame, or the whole board on a
  // terminal that changed. Called with the lock held.
  void draw(std::unique_lock<std::mutex>&, bool fresh) {
    const TerminalSize size = terminal_.size();
    if (!boardFits(sockets_.size(), size.Columns, size.Rows)) return fallBack(size);
    std::vector<std::string> lines = frame(size.Columns);
    std::string out;
    const bool anew = fresh || !drawn_ || size.Rows != rows_;
    const size_t top = lines.size() + 1;
    // The rows below the board scroll, the relayed lines (and a log written
    // to the same terminal) going down them. Setting them moves the cursor
    // home: it is saved and put back around that.
    const std::string region = std::string(saveCursor) + "\x1b[" + std::to_string(top) + ";" +
                               std::to_string(size.Rows) + "r" + std::string(restoreCursor);
    if (!drawn_) {
      // What the terminal showed goes up into its scrollback, the cursor
      // hides while the board is drawn.
      out += moveTo(size.Rows) + std::string(size.Rows, '\n') + "\x1b[?25l";
    }
    if (anew) {
      // A terminal that changed has moved its text as it saw fit: the rows
      // below the board begin anew, blank, the cursor at their top.
      out += region + moveTo(top) + "\x1b[J";
      shown_.assign(lines.size(), std::string(1, '\0'));
    } else if (lines.size() > shown_.size()) {
      // The board grows by `more` rows. Where the cursor stands is not known
      // here (a log moves it unseen), so it goes down `more` rows first,
      // which scrolls the rows below the board only if they are full (the
      // oldest lines go); then as many blank rows go in under the board,
      // moving the lines down into the room just made, and the cursor back
      // to just under the last of them.
      const size_t more = lines.size() - shown_.size();
      out += std::string(more, '\n');
      out += std::string(saveCursor) + moveTo(shown_.size() + 1) + "\x1b[" + std::to_string(more) + "L" +
             std::string(restoreCursor);
      out += region;
      shown_.resize(lines.size(), std::string(1, '\0'));
    } else if (lines.size() < shown_.size()) {
      out += region;
    }
    out += saveCursor;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == shown_[i]) continue;
      out += moveTo(i + 1) + lines[i] + "\x1b[K";
    }
    // Rows that a smaller board no longer takes.
    for (size_t i = lines.size(); i < shown_.size(); ++i) out += moveTo(i + 1) + "\x1b[K";
    out += restoreCursor;
    shown_ = std::move(lines);
    rows_ = size.Rows;
    drawn_ = true;
    dirty_ = resized_ = false;
    lastDraw_ = Clock::now();
    out_.write(out);
  }

  // The terminal as it was: the whole screen scrolls again, colours reset,
  // the cursor shown. Two rows are made blank under the cursor first, within
  // the scrolling region (which scrolls if it must; the board does not), so
  // that the summary and the prompt go below the board without pushing it
  // out of sight. (What the terminal itself was set to, it puts back once
  // this has gone out: Terminal::restore.)
  void handBack() {
    std::string out = "\n\n\x1b[2A";
    out += saveCursor;
    out += "\x1b[r";
    out += restoreCursor;
    out += "\x1b[0m\x1b[?25h";
    // The terminal's own "^C" on the cursor's line goes, as it would under
    // the next line.
    out += "\r\x1b[K";
    out_.write(out);
  }

  void fallBack(const TerminalSize& size) {
    if (drawn_) handBack();
    plain_ = true;
    logWarning().msgf(
        "The terminal is too small for the board (%s rows, %s columns; it needs %s rows and %s): plain "
        "lines follow",
        {std::to_string(size.Rows), std::to_string(size.Columns),
         std::to_string(sockets_.size() + boardRowsBeyondSockets), std::to_string(boardMinWidth)});
  }

  void run() {
    std::unique_lock lock(mutex_);
    draw(lock, true);
    while (!ended_ && !plain_) {
      const bool counting = std::any_of(sockets_.begin(), sockets_.end(),
                                        [](const auto& e) { return e.second.State == SocketState::Waiting; });
      if (!dirty_ && !resized_) {
        if (counting)
          changed_.wait_for(lock, countInterval);
        else
          changed_.wait(lock);
        if (ended_ || plain_) break;
        if (!dirty_ && !resized_ && !counting) continue;
      }
      // No more often than the interval, however much changes.
      const auto next = lastDraw_ + redrawInterval;
      if (Clock::now() < next) {
        changed_.wait_until(lock, next, [this] { return ended_; });
        if (ended_) break;
      }
      draw(lock, resized_);
    }
  }

  OutputStream& out_;
  Terminal& terminal_;
  BoardParts parts_;
  PlainDisplay plainLines_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, SocketView> sockets_;  // by socket, in the board's order
  Tally tally_;
  BoardView view_;
  std::vector<std::string> shown_;  // the lines on the terminal
  size_t rows_ = 0;
  bool drawn_ = false, dirty_ = false, resized_ = false, ended_ = false, plain_ = false;
  Clock::time_point lastDraw_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<StationDisplay> makeBoardDisplay(OutputStream& out, Terminal& terminal, BoardParts parts) {
  return std::make_unique<BoardDisplay>(out, terminal, std::move(parts));
}
