#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/clock.h"
#include "platform/streams.h"

// The diagnostic log: one compact JSON object per line on standard error,
// members "time", "level", any attached errors, then "message".
//
//   logInfo().msgf("Writing to port %s", {name});
//   logError().err("error", &e).msg("Failed to write to port");
//
// An entry below the threshold is inactive: beginning it costs one
// comparison, and nothing is formatted or written for it.

enum class LogLevel : uint32_t {
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warning = 4,
  Error = 5,
  Fatal = 6,
};

class Logger;

// One entry, from its level to its message. An entry is used where it is
// begun, in one expression: it can be neither copied nor kept apart from the
// call that finishes it, and an entry left without its message is a compile
// warning. Each entry builds its own line, so one begun while another is
// open spoils neither.
class [[nodiscard("an entry is written only by msg() or msgf()")]] LogEntry {
public:
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;
  ~LogEntry() {
    if (logger_) giveBack();
  }

  // Attaches an error under `field`; an absent error is written as null.
  [[nodiscard("an entry is written only by msg() or msgf()")]] LogEntry& err(std::string_view field,
                                                                             const Error* error);
  [[nodiscard("an entry is written only by msg() or msgf()")]] LogEntry& err(const Error& error) {
    return err("error", &error);
  }

  // Finishes the entry and writes its line. An empty plain message adds no
  // "message" member; a formatted one always does.
  void msg(std::string_view text);

  // Each "%s" is replaced, left to right, by the next argument, unchanged.
  void msgf(std::string_view format, std::initializer_list<std::string_view> args);

private:
  friend class Logger;
  explicit LogEntry(LogLevel level) : logger_(nullptr), level_(level) {}
  LogEntry(Logger * logger, LogLevel level, std::string line)
      : logger_(logger), level_(level), line_(std::move(line)) {}
  void finish();
  void giveBack();

  Logger* logger_;  // null when inactive
  LogLevel level_;
  // The line being built; none for an inactive entry, which then costs
  // next to nothing.
  std::optional<std::string> line_;
};

class Logger {
public:
  struct Environment {
    OutputStream* Stream;
    std::function<WallTime()> Clock;
    int64_t UTCOffsetSeconds;       // read once, when the logger is made
    std::function<void(int)> Exit;  // ends the process after a fatal line
  };

  explicit Logger(Environment env);

  void setThreshold(LogLevel level) { threshold_ = level; }

  LogEntry begin(LogLevel level) {
    if (static_cast<uint32_t>(level) < static_cast<uint32_t>(threshold_)) return LogEntry(level);
    return {this, level, start(level)};
  }

  // The time stamp for a clock reading, with the start offset applied.
  std::string timeStamp(WallTime t) const;

private:
  friend class LogEntry;
  std::string start(LogLevel level);
  void appendTimeStamp(std::string& out, WallTime t) const;

  Environment env_;
  LogLevel threshold_ = LogLevel::Debug;
  std::string zoneText_;
  // Entries may be made on several threads (a station serves each device on
  // its own): the spare buffer and the stream are taken one at a time, so
  // lines never mix.
  std::mutex mutex_;
  std::string spare_;  // the line buffer, lent to each entry in turn
};

// The log as the program writes it: standard error (or the stream given in
// its place, such as a queue in front of it), the system clock and the local
// offset from UTC, read here once; `exit` ends the process after a fatal
// entry.
Logger standardErrorLogger(std::function<void(int)> exit, OutputStream& stream = standardError());

// The process-wide logger: the standard error logger made at the first use,
// with an immediate exit with status 255 after a fatal entry.
Logger& processLogger();

// Routes the process-wide entries to another logger while it lives, so that
// tests can read what the program logs.
class ScopedProcessLogger {
public:
  explicit ScopedProcessLogger(Logger& logger);
  ~ScopedProcessLogger();
  ScopedProcessLogger(const ScopedProcessLogger&) = delete;
  ScopedProcessLogger& operator=(const ScopedProcessLogger&) = delete;

private:
  Logger* previous_;
};

inline LogEntry logDebug() { return processLogger().begin(LogLevel::Debug); }
inline LogEntry logInfo() { return processLogger().begin(LogLevel::Info); }
inline LogEntry logWarning() { return processLogger().begin(LogLevel::Warning); }
inline LogEntry logError() { return processLogger().begin(LogLevel::Error); }
inline LogEntry logFatal() { return processLogger().begin(LogLevel::Fatal); }

// Appends `text` with the log's escapes, so that every line is valid JSON
// in UTF-8 whatever bytes the text holds: quote, backslash, LF, CR and tab
// by their short forms; "<", "'" and every other control byte (DEL too) as
// \u00XX; each byte that begins no valid UTF-8 sequence as \ufffd. Valid
// UTF-8, ">" and "&" pass unchanged.
void appendLogEscaped(std::string& out, std::string_view text);
