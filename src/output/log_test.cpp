/*
 * Checks the log's lines byte for byte, then reads hostile texts back through a JSON parser. The
 * fixture's make() builds a real Logger on a fixed clock, an in-memory stream and an exit function
 * that only records its status, so whole lines can be compared and a fatal entry leaves the test
 * running. Tests drive it through begin(), err() and msg() or msgf(), then look at Stream,
 * ClockReads and ExitStatus. Time stamps and the escape table are tested directly, without writing
 * an entry.
 */
#include "output/log.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/string_stream.h"

namespace {

// 2025-03-04T08:15:02Z plus 47.9 ms.
constexpr WallTime sampleTime{1741076102, 47'900'000};

struct LogFixture : testing::Test {
  // The callbacks hold `this` and the logger keeps a pointer to Stream, so a logger must not
  // outlive its fixture. A Logger has a mutex and cannot be moved: it has to be returned as built
  // here, straight into the caller's variable.
  Logger make(int64_t offset, WallTime t = sampleTime) {
    return Logger({&Stream,
                   [this, t] {
                     ++ClockReads;
                     return t;
                   },
                   offset, [this](int status) { ExitStatus = status; }});
  }
  StringStream Stream;
  int ClockReads = 0;
  // -1 stands for "never called", which no status from the logger can be mistaken for: it passes
  // 255.
  int ExitStatus = -1;
};

TEST_F(LogFixture, LineLayoutWithOffsetAndError) {
  Logger log = make(3600);
  log.begin(LogLevel::Debug).msgf("Port: %s", {"COM5"});
  EXPECT_EQ(Stream.Data, R"({"time":"2025-03-04T09:15:02.047+01:00","level":"debug","message":"Port: COM5"})"
                         "\n");
  Stream.Data.clear();
  Error e("Serial port busy");
  log.begin(LogLevel::Error).err(e).msgf("Failed to open port %s", {"COM5"});
  EXPECT_EQ(
      Stream.Data,
      R"({"time":"2025-03-04T09:15:02.047+01:00","level":"error","error":"Serial port busy","message":"Failed to open port COM5"})"
      "\n");
  // Clearing Data leaves the count alone, so 2 covers the debug line, sent by writeIfRoom(), and
  // the error line, sent by write().
  EXPECT_EQ(Stream.Writes, 2) << "one write per line";
}

// An entry begun while another is still open, as when an argument of one
// entry logs on its own, leaves both lines whole.
TEST_F(LogFixture, EntryBegunWhileAnotherIsOpen) {
  Logger log = make(0);
  // Takes the spare buffer, so the inner entry starts from an empty string of its own. The inner
  // line still comes out first, because a line is written when its message finishes it, not when
  // it is begun.
  auto outer = log.begin(LogLevel::Info);
  log.begin(LogLevel::Error).msg("inner");
  outer.msg("outer");
  // Reuses the buffer that still holds the outer line; without the clear() in start() that text
  // would come out again in front of this one.
  log.begin(LogLevel::Debug).msg("after");
  EXPECT_EQ(Stream.Data, R"({"time":"2025-03-04T08:15:02.047Z","level":"error","message":"inner"})"
                         "\n"
                         R"({"time":"2025-03-04T08:15:02.047Z","level":"info","message":"outer"})"
                         "\n"
                         R"({"time":"2025-03-04T08:15:02.047Z","level":"debug","message":"after"})"
                         "\n");
}

// An entry is used where it is begun; it cannot be copied or kept apart.
static_assert(!std::is_copy_constructible_v<LogEntry> && !std::is_move_constructible_v<LogEntry>);

TEST_F(LogFixture, TimeStamps) {
  struct Case {
    int64_t Offset;
    WallTime Time;
    std::string_view Stamp;
  };
  // Milliseconds are cut, not rounded: 999'999'999 ns gives .999 and stays on the leap day. With
  // offset -3600 at time 0, the local second -3600 becomes 82800 of the day before, 23:00. Offsets
  // round half away from zero: -30 gives (-30 - 30) / 60 = -1 minute, 29 gives 59 / 60 = 0 and so
  // "Z", and -89999 gives -1500 minutes, "-25:00".
  const Case cases[] = {
      {0, sampleTime, "2025-03-04T08:15:02.047Z"},
      {-5 * 3600, sampleTime, "2025-03-04T03:15:02.047-05:00"},
      {5 * 3600 + 1800, sampleTime, "2025-03-04T13:45:02.047+05:30"},
      {0, {0, 5'900'000}, "1970-01-01T00:00:00.005Z"},
      {-3600, {0, 0}, "1969-12-31T23:00:00.000-01:00"},
      {0, {951782400 + 86399, 999'999'999}, "2000-02-29T23:59:59.999Z"},
      {3600, {4102444799, 0}, "2100-01-01T00:59:59.000+01:00"},
      // An offset with seconds (TZ=ABC+0:00:30) is taken to the nearest
      // minute, once: the zone text and the time of day agree.
      {-30, sampleTime, "2025-03-04T08:14:02.047-00:01"},
      {29, sampleTime, "2025-03-04T08:15:02.047Z"},
      {5 * 3600 + 1799, sampleTime, "2025-03-04T13:45:02.047+05:30"},
      {-(24 * 3600 + 59 * 60 + 59), sampleTime, "2025-03-03T07:15:02.047-25:00"},
  };
  for (const auto& c : cases) {
    // The offset is fixed when a logger is made, so each case needs its own.
    Logger log = make(c.Offset);
    EXPECT_EQ(log.timeStamp(c.Time), c.Stamp);
  }
}

TEST_F(LogFixture, LevelsAndThreshold) {
  Logger log = make(0);
  log.setThreshold(LogLevel::Debug);
  log.begin(LogLevel::Trace).msg("t");
  EXPECT_EQ(Stream.Data, "");
  EXPECT_EQ(ClockReads, 0);
  const std::pair<LogLevel, std::string_view> levels[] = {{LogLevel::Debug, "debug"},
                                                          {LogLevel::Info, "info"},
                                                          {LogLevel::Warning, "warn"},
                                                          {LogLevel::Error, "error"},
                                                          {LogLevel::Fatal, "fatal"}};
  // Fatal is in the list too: the recorded exit returns, and the check after the loop sees its
  // status.
  for (auto [level, name] : levels) {
    Stream.Data.clear();
    log.begin(level).msg("m");
    EXPECT_NE(Stream.Data.find(std::string("\"level\":\"") + std::string(name) + "\""), std::string::npos);
  }
  EXPECT_EQ(ExitStatus, 255);

  Stream.Data.clear();
  // The entries above each read the clock once, so the count starts afresh here.
  ClockReads = 0;
  log.setThreshold(LogLevel::Info);
  // err() and msgf() both return early on an inactive entry, even with a null error and an
  // argument to format.
  log.begin(LogLevel::Debug).err("error", nullptr).msgf("%s", {"x"});
  EXPECT_EQ(Stream.Data, "");
  EXPECT_EQ(ClockReads, 0) << "an inactive entry reads no clock";
}

TEST_F(LogFixture, FatalExitsAfterTheCompleteLine) {
  Logger log = make(0);
  log.begin(LogLevel::Fatal).err(Error("open config.toml: x")).msg("Failed to load config file");
  EXPECT_EQ(ExitStatus, 255);
  EXPECT_EQ(
      Stream.Data,
      R"({"time":"2025-03-04T08:15:02.047Z","level":"fatal","error":"open config.toml: x","message":"Failed to load config file"})"
      "\n");
}

TEST_F(LogFixture, EmptyMessagesAndAbsentErrors) {
  Logger log = make(0);
  log.begin(LogLevel::Info).err("error", nullptr).msg("");
  EXPECT_EQ(Stream.Data, R"({"time":"2025-03-04T08:15:02.047Z","level":"info","error":null})"
                         "\n");
  Stream.Data.clear();
  // Unlike msg(""), msgf() opens the "message" member before it looks at the text, so an empty
  // result is still written.
  log.begin(LogLevel::Info).msgf("%s", {""});
  EXPECT_EQ(Stream.Data, R"({"time":"2025-03-04T08:15:02.047Z","level":"info","message":""})"
                         "\n");
}

TEST(LogEscape, Table) {
  struct Case {
    std::string_view In, Out;
  };
  // The raw strings show the output's own backslashes. In the second case a backslash followed by
  // the letter t becomes `\\t`, while a real tab becomes `\t`. Inputs with NUL give their length,
  // since a view made from a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"q\"b\\t\tc\rl\n", R"(q\"b\\t\tc\rl\n)"},
      {std::string_view("\0", 1), R"(\u0000)"},
      {std::string_view("a\0b", 3), R"(a\u0000b)"},
      {"\b\f", R"(\u0008\u000c)"},
      {"<'>&", R"(\u003c\u0027>&)"},
      {"\x1b[2J\x01\x0b\x1f\x7f", R"(\u001b[2J\u0001\u000b\u001f\u007f)"},
      {"\xc3\xb1\xe2\x82\xac \xff", "\xc3\xb1\xe2\x82\xac \\ufffd"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendLogEscaped(out, c.In);
    EXPECT_EQ(out, c.Out);
  }
}

// Texts from outside reach the log: keys quoted by the loader, the device's
// first line, USB strings. Whatever bytes they hold, each line must be read
// back by a strict JSON parser, to the text with every byte that begins no
// valid UTF-8 sequence replaced by U+FFFD.
TEST_F(LogFixture, EveryLineIsValidJSON) {
  // Owns its strings, unlike the tables above: the loop below builds them from temporaries that
  // views would outlive.
  struct Case {
    std::string Name, In, Out;
  };
  std::vector<Case> cases;
  for (int c = 0; c < 0x20; ++c) {
    const std::string byte(1, static_cast<char>(c));
    cases.push_back({"control byte " + std::to_string(c), "a" + byte + "b", "a" + byte + "b"});
  }
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  // One U+FFFD is expected for each bad byte, not for each bad sequence: "\xe2\x82z" gives two and
  // then the z. The "b" after \x80 is a separate literal because the hex escape would otherwise
  // take it as another digit.
  const Case named[] = {
      {"DEL", "a\x7f", "a\x7f"},
      {"a terminal's escapes", "\x1b[2J\x1b]0;owned\x07", "\x1b[2J\x1b]0;owned\x07"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"a byte that begins nothing", "\xff\xfe", r + r},
      {"a two-byte sequence cut off", "a\xc3", "a" + r},
      {"a three-byte sequence cut off", "\xe2\x82", r + r},
      {"a three-byte sequence cut short", "\xe2\x82z", r + r + "z"},
      {"overlong slash", "\xc0\xaf", r + r},
      {"overlong three bytes", "\xe0\x80\xaf", r + r + r},
      {"a surrogate half", "\xed\xa0\x80", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"valid multi-byte text", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8",
       "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8"},
      {"an encoded U+FFFD", r, r},
      {"the table's own", "\"\\<'>&\b\f\n\r\t", "\"\\<'>&\b\f\n\r\t"},
  };
  cases.insert(cases.end(), std::begin(named), std::end(named));

  Logger log = make(0);
  for (const Case& c : cases) {
    Stream.Data.clear();
    const Error e(c.In);
    // The same text goes through err() and through a msgf() argument, so both paths into the line
    // are checked.
    log.begin(LogLevel::Error).err(e).msgf("Response: %s", {c.In});
    // The first newline must be the last byte; a raw LF from the text would split the entry in
    // two.
    ASSERT_EQ(Stream.Data.find('\n'), Stream.Data.size() - 1) << c.Name;
    try {
      const auto line = nlohmann::json::parse(Stream.Data);
      EXPECT_EQ(line["error"].get<std::string>(), c.Out) << c.Name;
      EXPECT_EQ(line["message"].get<std::string>(), "Response: " + c.Out) << c.Name;
    } catch (const nlohmann::json::exception& e) {
      // A parse failure is reported under the case's name with the raw line, and the remaining
      // cases still run.
      ADD_FAILURE() << c.Name << ": " << e.what() << "\n" << Stream.Data;
    }
  }
}

TEST_F(LogFixture, FormattedArgumentsAreEscapedToo) {
  Logger log = make(0);
  // The argument holds two backslashes, which come out as four, and its quotes are escaped as
  // well, so JSON inside a message stays plain text.
  log.begin(LogLevel::Info).msgf("JSON config: %s", {R"({"a":"b\\c"})"});
  EXPECT_NE(Stream.Data.find(R"("message":"JSON config: {\"a\":\"b\\\\c\"}")"), std::string::npos);
}

}  // namespace
