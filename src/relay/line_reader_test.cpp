#include "relay/line_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "config/device_message.h"
#include "platform/os_error.h"
#include "testing/link_fakes.h"

namespace {

using linktest::FakePort;
using linktest::FakeSystem;
using linktest::OpenStep;
using linktest::ReadStep;
using linktest::Timeline;
using linktest::TimelineLog;

Error closedError() {
  return serialPortError(SerialPortErrorCode::PortClosed, Error("Input/output error", systemErrorCode(5)));
}
Error otherError() { return Error("Invalid argument", systemErrorCode(22)); }

struct Reader : testing::Test {
  Reader() : log(sys.Events) {}

  // A fresh reader on a port that gives `reads`; the open is not on the
  // timeline.
  void givePort(std::deque<ReadStep> reads) {
    reader.reset();
    connection.reset();
    sys.Stopped = false;
    sys.Opens["ttyUSB0"].push_front(OpenStep{std::move(reads), {}, {}});
    auto opened = PortConnection::open("ttyUSB0", LineSettings{}, env);
    ASSERT_TRUE(opened);
    connection.emplace(std::move(*opened));
    reader.emplace(*connection, env, mask);
    sys.Events.clear();
  }
  std::string next() { return reader->readLine().value_or("(none: stopped)"); }
  // Every line until the script runs out.
  std::vector<std::string> allLines() {
    std::vector<std::string> lines;
    while (auto line = reader->readLine()) lines.push_back(*line);
    return lines;
  }

  FakeSystem sys;
  TimelineLog log;
  LinkEnvironment env = sys.environment();
  SecretMask mask;  // set by the tests of masking
  std::optional<PortConnection> connection;
  std::optional<LineReader> reader;
};

TEST_F(Reader, FramingAndTrimming) {
  struct Case {
    const char* Name;
    std::deque<ReadStep> Reads;
    std::vector<std::string> Lines;
  };
  const std::string longLine(lineReadBufferSize * 2 + 17, 'x');
  const Case cases[] = {
      {"CR LF ends a line", {"OK\r\n"}, {"OK"}},
      {"LF alone ends a line", {"OK\n"}, {"OK"}},
      {"CR alone ends a line", {"OK\r"}, {"OK"}},
      {"LF CR is trimmed too", {"OK\n\r"}, {"OK"}},
      {"at most two bytes are trimmed", {"abc\r\n\r\n"}, {"abc\r\n"}},
      {"two LF", {"abc\n\n"}, {"abc"}},
      {"CR LF alone is a lone CR", {"\r\n"}, {"\r"}},
      {"LF CR alone is a lone LF", {"\n\r"}, {"\n"}},
      {"a lone LF is no line", {"\n", "next\n"}, {"next"}},
      {"a lone CR is no line", {"\r", "next\n"}, {"next"}},
      {"CR and LF in two reads are no line", {"\r", "\n", "next\n"}, {"next"}},
      {"CR LF split after a line gives it once", {"OK\r", "\n", "next\n"}, {"OK", "next"}},
      {"a three-byte frame loses both ends", {"a\r\n"}, {"a"}},
      {"inner line ends are kept", {"ab\r\ncd\r\n"}, {"ab\r\ncd"}},
      {"a line in fragments", {"O", "K", "\r\n"}, {"OK"}},
      {"only the end of the frame counts", {"a\nb", "c\n"}, {"a\nbc"}},
      {"a line longer than the buffer comes back whole", {longLine + "\n"}, {longLine}},
      {"bytes and encoding are passed on", {std::string("\xff\0\x1b", 3) + "\n"}, {std::string("\xff\0\x1b", 3)}},
  };
  for (const auto& c : cases) {
    sys.Events.clear();
    givePort(c.Reads);
    EXPECT_EQ(allLines(), c.Lines) << c.Name;
    for (const auto& e : sys.Events) EXPECT_EQ(e.rfind("read ", 0), 0u) << c.Name << ": " << e;
  }
}

TEST_F(Reader, ReadsOfTheBufferSize) {
  // The fake hands over at most what the buffer holds; a line of 2.5 buffers
  // takes three reads.
  givePort({std::string(lineReadBufferSize * 2 + lineReadBufferSize / 2, 'y') + "\n"});
  EXPECT_EQ(next().size(), lineReadBufferSize * 2 + lineReadBufferSize / 2);
  EXPECT_EQ(sys.Events.size(), 3u);
}

TEST_F(Reader, AnEndlessLineIsCutAtTheBoundWithoutLoss) {
  std::deque<ReadStep> reads;
  std::string sent;
  for (size_t i = 0; sent.size() < maxLineSize + 3 * lineReadBufferSize; ++i) {
    std::string chunk(lineReadBufferSize, static_cast<char>('a' + i % 26));
    sent += chunk;
    reads.push_back(chunk);
  }
  reads.push_back("tail\n");
  givePort(reads);
  auto lines = allLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GE(lines[0].size(), maxLineSize);
  EXPECT_LT(lines[0].size(), maxLineSize + lineReadBufferSize);
  EXPECT_EQ(lines[0] + lines[1], sent + "tail");
}

// Reads that seldom end at a line end make frames that reach the bound; the
// lines in them must still come out whole, with nothing lost or added.
TEST_F(Reader, AFloodOfLinesArrivesWhole) {
  struct Case {
    const char* Name;
    std::string Sent;
    std::string Relayed;  // the lines, each followed by LF
  };
  std::string flood;
  for (int i = 0; flood.size() < 3 * maxLineSize; ++i) flood += std::to_string(1000000 + i) + "\n";
  const std::string endless(maxLineSize + 20000, 'a');
  const Case cases[] = {
      {"short lines", flood, flood},
      // Up to the bound there is only a lone line end, which is no line;
      // the endless line after it is cut at the bound.
      {"a lone line end first", "\n" + endless + "\n",
       endless.substr(0, maxLineSize) + "\n" + endless.substr(maxLineSize) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // 9999-byte reads, so that hardly any read ends at a line end.
    std::deque<ReadStep> reads;
    for (size_t at = 0; at < c.Sent.size(); at += 9999) reads.push_back(c.Sent.substr(at, 9999));
    givePort(reads);
    std::string relayed;
    for (const std::string& line : allLines()) {
      EXPECT_FALSE(line.empty());
      // A frame that ends at a line end is a line, whatever its size.
      EXPECT_LT(line.size(), maxLineSize + lineReadBufferSize);
      relayed += line + "\n";
    }
    EXPECT_TRUE(relayed == c.Relayed) << "relayed " << relayed.size() << " bytes of " << c.Relayed.size();
  }
}

// The relay writes a frame's settled bytes while the frame still gathers;
// what it writes must be exactly readLine's lines, each with a line feed.
TEST_F(Reader, RelayedLinesAreReadLinesToTheByte) {
  struct Case {
    std::string Name;
    std::deque<ReadStep> Reads;
  };
  std::vector<Case> cases;
  const std::string endless(maxLineSize + 3000, 'e');
  // Line ends around the bound, where a frame is cut.
  for (size_t before : {maxLineSize - 3, maxLineSize - 2, maxLineSize - 1, maxLineSize}) {
    for (const char* end : {"\r\n", "\n\r", "\r", "\n\n"}) {
      const std::string sent = "ab\n" + std::string(before - 3, 'b') + end + "tail" + endless + "\n";
      std::deque<ReadStep> reads;
      for (size_t at = 0; at < sent.size(); at += 7777) reads.push_back(sent.substr(at, 7777));
      cases.push_back({"end " + std::to_string(before - maxLineSize) + " from the bound", reads});
    }
  }
  // Lines of every kind in reads of every size, some frames far past the
  // bound. Each seed gives the same stream on every run.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::minstd_rand random(seed);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::string sent;
    while (sent.size() < 3 * maxLineSize) {
      sent.append(below(8) == 0 ? maxLineSize - 500 + below(1000) : below(80), static_cast<char>('a' + below(26)));
      for (size_t ends = below(4); ends > 0; --ends) sent += "\r\n"[below(2)];
    }
    std::deque<ReadStep> reads;
    for (size_t at = 0; at < sent.size();) {
      const size_t n = below(3) == 0 ? 1 + below(4) : 1 + below(lineReadBufferSize);
      reads.push_back(sent.substr(at, n));
      at += n;
    }
    cases.push_back({"random stream " + std::to_string(seed), reads});
  }
  cases.push_back({"a failed read and an empty one end lines", {"ab", otherError(), "c\r", "d", "", "\n"}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    givePort(c.Reads);
    std::string expected;
    for (const std::string& line : allLines()) expected += line + "\n";
    givePort(c.Reads);
    linktest::CapturedOutput out(sys.Events);
    while (reader->relayLine(out)) {
    }
    EXPECT_TRUE(out.Data == expected) << "relayed " << out.Data.size() << " bytes for " << expected.size();
  }
}

TEST_F(Reader, EmptyReadReturnsGatheredBytes) {
  givePort({"par", "", "", "tial\n"});
  EXPECT_EQ(allLines(), (std::vector<std::string>{"par", "tial"}));
}

TEST_F(Reader, OtherErrorPausesAndReadsTheSamePort) {
  givePort({otherError(), "OK\n", "ab", otherError(), "c\n"});
  EXPECT_EQ(allLines(), (std::vector<std::string>{"OK", "ab", "c"}));
  const Timeline expected = {
      "read ttyUSB0", "error: Failed to read from port [Invalid argument]", "sleep 1", "read ttyUSB0", "read ttyUSB0",
      "read ttyUSB0", "error: Failed to read from port [Invalid argument]", "sleep 1", "read ttyUSB0",
  };
  EXPECT_EQ(sys.Events, expected);
}

TEST_F(Reader, ClosedPortIsReopenedAtOnce) {
  givePort({closedError()});
  sys.Opens["ttyUSB0"] = {
      OpenStep{{}, serialPortError(SerialPortErrorCode::NotFound), {}},
      OpenStep{{}, serialPortError(SerialPortErrorCode::Busy), {}},
      OpenStep{{"back\r\n", "again\n"}, {}, {}},
  };
  EXPECT_EQ(next(), "back");
  EXPECT_EQ(next(), "again");
  const Timeline expected = {
      "read ttyUSB0",
      "error: Failed to read from port [Port has been closed: Input/output error]",
      "debug: Port closed. Retrying...",
      "close ttyUSB0",
      "debug: Reopening port ttyUSB0",
      "open ttyUSB0 115200 8 N1",
      "error: Failed to open port ttyUSB0 [Serial port not found]",
      "sleep 2",
      "debug: Reopening port ttyUSB0",
      "open ttyUSB0 115200 8 N1",
      "error: Failed to open port ttyUSB0 [Serial port busy]",
      "sleep 2",
      "debug: Reopening port ttyUSB0",
      "open ttyUSB0 115200 8 N1",
      "debug: Port ttyUSB0 reopened",
      "read ttyUSB0",
      "read ttyUSB0",
  };
  EXPECT_EQ(sys.Events, expected);
  for (const auto& e : sys.Events) EXPECT_EQ(e.find("clear"), std::string::npos) << "input is not cleared";
}

// The port that comes back during the pause after a failed reopen is taken
// at once, given its first seconds to get its access rights, and only the
// open that succeeds is logged.
TEST_F(Reader, APortThatComesBackIsTakenAtOnce) {
  const Error denied("Permission denied", std::make_error_code(std::errc::permission_denied));
  givePort({closedError()});
  sys.Opens["ttyUSB0"] = {
      OpenStep{{}, serialPortError(SerialPortErrorCode::NotFound), {}},
      OpenStep{{}, serialPortError(SerialPortErrorCode::NotFound), {}},
      OpenStep{{}, denied, {}},
      OpenStep{{"back\n"}, {}, {}},
  };
  sys.Arrivals = {std::chrono::milliseconds(3200)};
  EXPECT_EQ(next(), "back");
  const Timeline expected = {
      "read ttyUSB0",
      "error: Failed to read from port [Port has been closed: Input/output error]",
      "debug: Port closed. Retrying...",
      "close ttyUSB0",
      "debug: Reopening port ttyUSB0",
      "open ttyUSB0 115200 8 N1",
      "error: Failed to open port ttyUSB0 [Serial port not found]",
      "sleep 2",
      "debug: Reopening port ttyUSB0",
      "open ttyUSB0 115200 8 N1",
      "error: Failed to open port ttyUSB0 [Serial port not found]",
      "arrival after 1200 ms",
      "open ttyUSB0 115200 8 N1",
      "wait 150 ms",
      "open ttyUSB0 115200 8 N1",
      "debug: Reopening port ttyUSB0",
      "debug: Port ttyUSB0 reopened",
      "read ttyUSB0",
  };
  EXPECT_EQ(sys.Events, expected);
}

TEST_F(Reader, ClosedInTheMiddleOfALine) {
  // The part gathered so far is a line; the next call reads the same port
  // and reopens only when it too finds the port closed.
  givePort({"par", closedError(), "tial\n", closedError()});
  sys.Opens["ttyUSB0"] = {OpenStep{{"new\n"}, {}, {}}};
  EXPECT_EQ(next(), "par");
  EXPECT_EQ(sys.Events.back(), "debug: Port closed. Retrying...");
  EXPECT_EQ(next(), "tial");
  EXPECT_EQ(next(), "new");
  const Timeline tail(sys.Events.end() - 8, sys.Events.end());
  const Timeline expected = {
      "read ttyUSB0",
      "error: Failed to read from port [Port has been closed: Input/output error]",
      "debug: Port closed. Retrying...",
      "close ttyUSB0",
      "debug: Reopening port ttyUSB0",
      "open ttyUSB0 115200 8 N1",
      "debug: Port ttyUSB0 reopened",
      "read ttyUSB0",
  };
  EXPECT_EQ(tail, expected);
}

}  // namespace

namespace {

// A device that echoes the message back: the secrets are masked in the lines
// read and relayed alike, however the reads cut them.
TEST_F(Reader, SecretsAreMaskedHoweverTheyAreCut) {
  Controller config;
  config.WiFi.Password = "s3cr3t \"pw\"";
  config.Authorization.Token = TokenConfig{"tok-1234"};
  const std::string message = *marshalConfigToJSON(config);
  const std::string sent = message + "\r\n" + message + "OK\r\nkey s3cr3t \"pw\"\n";
  for (size_t step : {1, 3, 5, 64, 10000}) {
    SCOPED_TRACE(step);
    std::deque<ReadStep> reads;
    for (size_t at = 0; at < sent.size(); at += step) reads.push_back(sent.substr(at, step));
    // The lines as they are cut, each then masked whole.
    mask = SecretMask();
    givePort(reads);
    std::vector<std::string> expected;
    std::string relayedExpected;
    for (const std::string& line : allLines()) {
      expected.push_back(SecretMask(config).apply(line));
      relayedExpected += expected.back() + "\n";
    }
    mask = SecretMask(config);
    givePort(reads);
    EXPECT_EQ(allLines(), expected);
    givePort(reads);
    linktest::CapturedOutput out(sys.Events);
    while (reader->relayLine(out)) {
    }
    EXPECT_EQ(out.Data, relayedExpected);
    for (const char* secret : {"s3cr3t", "tok-1234"}) EXPECT_EQ(out.Data.find(secret), std::string::npos);
  }
}

// A line cut at the bound right inside a secret shows no piece of it: the
// start of the secret waits for the next line, where the whole is masked,
// in the first line that is logged and in the relay alike.
TEST_F(Reader, NoPieceOfASecretAtTheBound) {
  Controller config;
  config.Authorization.Token = TokenConfig{"tok-1234"};
  mask = SecretMask(config);
  const std::string front(maxLineSize - 2, 'x');
  const std::deque<ReadStep> reads = {front + "to", "k-1234 tail\r\n", "next\r\n"};
  givePort(reads);
  EXPECT_EQ(allLines(), (std::vector<std::string>{front, "*** tail", "next"}));
  givePort(reads);
  linktest::CapturedOutput out(sys.Events);
  while (reader->relayLine(out)) {
  }
  EXPECT_EQ(out.Data, front + "\n*** tail\nnext\n");
}

}  // namespace
