#include "output/log.h"

#include <cstdlib>
#include <utility>

#include "base/hex.h"
#include "base/utf8.h"

namespace {

std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "trace";
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warn";
    case LogLevel::Error: return "error";
    case LogLevel::Fatal: return "fatal";
  }
  return "";
}

constexpr utf8::PlainBytes logPlain([](unsigned char c) {
  return c >= 0x20 && c != 0x7F && c != '"' && c != '\\' && c != '<' && c != '\'';
});

void appendDigits(std::string& out, int64_t value, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// A zone may give an offset with seconds (TZ=ABC+0:00:30); the stamps show
// whole minutes, so the offset is rounded once and used for both the time of
// day and the zone text.
int64_t toWholeMinutes(int64_t seconds) {
  const int64_t minutes = (seconds < 0 ? seconds - 30 : seconds + 30) / 60;
  return minutes * 60;
}

std::string zoneTextFor(int64_t offsetSeconds) {
  if (offsetSeconds == 0) return "Z";
  std::string out(1, offsetSeconds > 0 ? '+' : '-');
  const int64_t minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  appendDigits(out, minutes / 60, 2);
  out += ':';
  appendDigits(out, minutes % 60, 2);
  return out;
}

}  // namespace

void appendLogEscaped(std::string& out, std::string_view text) {
  // Texts from outside (the device, USB strings, keys) may be any bytes;
  // the line stays valid UTF-8 whatever they hold.
  utf8::appendCleaned(
      out, text, logPlain,
      [](std::string& out, std::string_view bytes, char32_t c) {
        if (c >= 0x80) {
          out.append(bytes);
          return;
        }
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '<': out += "\\u003c"; break;
          case '\'': out += "\\u0027"; break;
          default:
            // Backspace, form feed and NUL among them: no control byte
            // reaches a terminal that shows the log.
            out += "\\u00";
            appendHex(out, c, 2);
        }
      },
      // The six bytes of the escape \ufffd, where a results cell writes
      // U+FFFD itself.
      [](std::string& out, unsigned char) { out += "\\ufffd"; });
}

Logger::Logger(Environment env) : env_(std::move(env)) {
  env_.UTCOffsetSeconds = toWholeMinutes(env_.UTCOffsetSeconds);
  zoneText_ = zoneTextFor(env_.UTCOffsetSeconds);
  // A fatal entry for a failed allocation must not need one itself.
  spare_.reserve(1024);
}

std::string Logger::timeStamp(WallTime t) const {
  std::string out;
  appendTimeStamp(out, t);
  return out;
}

void Logger::appendTimeStamp(std::string& out, WallTime t) const {
  const int64_t local = t.Seconds + env_.UTCOffsetSeconds;
  int64_t days = local / 86400, secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  int64_t year, month, day;
  civilFromDays(days, year, month, day);
  appendDigits(out, year, 4);
  out += '-';
  appendDigits(out, month, 2);
  out += '-';
  appendDigits(out, day, 2);
  out += 'T';
  appendDigits(out, secs / 3600, 2);
  out += ':';
  appendDigits(out, secs / 60 % 60, 2);
  out += ':';
  appendDigits(out, secs % 60, 2);
  out += '.';
  appendDigits(out, t.Nanoseconds / 1000000, 3);
  out += zoneText_;
}

// The line is built in the spare buffer, which the entry gives back when it
// is done; an entry begun meanwhile finds none and makes its own.
std::string Logger::start(LogLevel level) {
  std::string line;
  {
    const std::lock_guard lock(mutex_);
    line = std::exchange(spare_, {});
  }
  line.clear();
  line += "{\"time\":\"";
  appendTimeStamp(line, env_.Clock());
  line += "\",\"level\":\"";
  line += levelName(level);
  line += '"';
  return line;
}

// An entry dropped unfinished gives its buffer back all the same.
void LogEntry::giveBack() {
  const std::lock_guard lock(logger_->mutex_);
  logger_->spare_ = std::move(*line_);
}

LogEntry& LogEntry::err(std::string_view field, const Error* error) {
  if (!logger_) return *this;
  std::string& line = *line_;
  line += ",\"";
  line += field;
  line += "\":";
  if (error) {
    line += '"';
    appendLogEscaped(line, error->message());
    line += '"';
  } else {
    line += "null";
  }
  return *this;
}

void LogEntry::msg(std::string_view text) {
  if (!logger_) return;
  if (!text.empty()) {
    *line_ += ",\"message\":\"";
    appendLogEscaped(*line_, text);
    *line_ += '"';
  }
  finish();
}

void LogEntry::msgf(std::string_view format, std::initializer_list<std::string_view> args) {
  if (!logger_) return;
  // The escapes work byte by byte, so each piece is escaped into the line
  // as it comes, without the whole text being put together first.
  std::string& line = *line_;
  line += ",\"message\":\"";
  auto arg = args.begin();
  size_t literal = 0;
  for (size_t i = 0; i + 1 < format.size() && arg != args.end(); ++i) {
    if (format[i] != '%' || format[i + 1] != 's') continue;
    appendLogEscaped(line, format.substr(literal, i - literal));
    appendLogEscaped(line, *arg++);
    literal = ++i + 1;
  }
  appendLogEscaped(line, format.substr(literal));
  line += '"';
  finish();
}

void LogEntry::finish() {
  *line_ += "}\n";
  Logger* logger = std::exchange(logger_, nullptr);
  {
    const std::lock_guard lock(logger->mutex_);
    // Where the stream may fall behind, debug and info entries are the ones
    // that give way.
    if (level_ <= LogLevel::Info)
      logger->env_.Stream->writeIfRoom(*line_);
    else
      logger->env_.Stream->write(*line_);
    logger->spare_ = std::move(*line_);
  }
  if (level_ == LogLevel::Fatal) logger->env_.Exit(255);
}

namespace {
Logger* overrideLogger = nullptr;
}

Logger standardErrorLogger(std::function<void(int)> exit, OutputStream& stream) {
  return Logger({&stream, wallClockNow, localUTCOffsetSeconds(), std::move(exit)});
}

Logger& processLogger() {
  if (overrideLogger) return *overrideLogger;
  static Logger logger = standardErrorLogger([](int status) { std::_Exit(status); });
  return logger;
}

ScopedProcessLogger::ScopedProcessLogger(Logger& logger) : previous_(overrideLogger) { overrideLogger = &logger; }

ScopedProcessLogger::~ScopedProcessLogger() { overrideLogger = previous_; }
