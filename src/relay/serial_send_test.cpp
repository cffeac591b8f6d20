/*
 * Runs SerialSend against a scripted system and compares what it did, step by step, with an
 * expected timeline. A test queues port listings and, under a port's name, one step for each open
 * of it, then starts the send. Port calls, pauses, relayed bytes and log entries all land in one
 * list, the system's Events, so their order against each other is checked as well as their text.
 * The link is asked to stop once the scripts run out, which is why a send that reached the relay
 * returns SendOutcome::Stopped.
 */
#include "relay/serial_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/os_error.h"
#include "testing/link_fakes.h"

namespace {

Error ioError() { return Error("Input/output error", systemErrorCode(5)); }

using linktest::adapter;
using linktest::FakeSystem;
using linktest::OpenStep;
using linktest::Timeline;
using linktest::TimelineLog;

// The expected timelines repeat these bytes right after "write <port> ", so anything added to the
// message on its way to the port would fail them.
const std::string message = R"({"server_url":"x"})";

// Entries of the selection of one adapter.
Timeline selected(const std::string& name) {
  // Six entries for each adapter. Together with the "list" entry before them, a run with one
  // adapter has 7 entries before its first open; ANewPortIsGivenItsFirstSeconds counts on that
  // number.
  return {"debug: Port: " + name,
          "debug:    Valid USB port: " + name,
          "debug:    Product Name: USB-SERIAL CH340",
          "debug:    USB ID      : 1A86:7523",
          "debug:    USB serial  : ",
          "debug:    USB Product : USB-SERIAL CH340"};
}

// The left side is taken by value, so it can be extended and returned while the caller's own
// timeline stays as it was.
Timeline operator+(Timeline a, const Timeline& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Send : testing::Test {
  Send() : log(sys.Events) {}

  // Runs SerialSend until it returns, on its own or because the scripts
  // ran out (the relay).
  Expected<SendOutcome> run() {
    // Needs a name of its own, because SerialSend takes the environment by non-const reference and
    // a temporary would not bind to it.
    auto env = sys.environment();
    return SerialSend(message, SecretMask{}, sys.Out, env);
  }

  FakeSystem sys;
  // Must stay declared after sys: members are built in the order of declaration, and the log is
  // given sys.Events when it is built.
  TimelineLog log;
};

TEST_F(Send, FirstResponseLoggedThenRelayed) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0"), adapter("ttyUSB1")});
  // A step holds the reads that the port will give, then the error its open fails with, then the
  // error its write fails with. Here the open and the write succeed and four reads follow.
  sys.Opens["ttyUSB0"] = {OpenStep{{"a\r\n", "b\n", "c", "\r\n"}, {}, {}}};
  EXPECT_EQ(run(), SendOutcome::Stopped) << "the relay ends only when asked to";
  const Timeline expected = Timeline{"list"} + selected("ttyUSB0") + selected("ttyUSB1") +
                            Timeline{
                                "open ttyUSB0 115200 8 N1",
                                "clear ttyUSB0",
                                "info: Writing to port ttyUSB0",
                                "write ttyUSB0 " + message,
                                "read ttyUSB0",
                                "info: Response: a",
                                "out a\n",
                                "read ttyUSB0",
                                "out b\n",
                                "read ttyUSB0",
                                // A line's bytes go on as they are read.
                                "out c",
                                "read ttyUSB0",
                                "out \n",
                                // The second adapter is never opened.
                                "close ttyUSB0",
                            };
  EXPECT_EQ(sys.Events, expected);
  // The line c came in two reads, "c" and then "\r\n", and still loses its carriage return, though
  // "c" had already gone out by then.
  EXPECT_EQ(sys.Out.Data, "a\nb\nc\n");
}

TEST_F(Send, LinesArePrintedAsReturned) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0")});
  sys.Opens["ttyUSB0"] = {OpenStep{{"\r\n", "x\r\ny\r\n"}, {}, {}}};
  EXPECT_EQ(run(), SendOutcome::Stopped);
  // Only a carriage return before the line feed that ends a read is dropped: "x\r\ny\r\n" goes out
  // as "x\r\ny\n", the inner one kept. A first read of nothing but "\r\n" keeps its own too, and
  // so the logged response is "\r" rather than an empty text.
  EXPECT_EQ(sys.Out.Data, "\r\nx\r\ny\n");
  EXPECT_NE(std::find(sys.Events.begin(), sys.Events.end(), "info: Response: \r"), sys.Events.end());
}

TEST_F(Send, OpenFailuresGoOnWithoutPause) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0"), adapter("ttyUSB1")});
  sys.Opens["ttyUSB0"] = {OpenStep{{}, serialPortError(SerialPortErrorCode::Busy), {}}};
  sys.Opens["ttyUSB1"] = {OpenStep{{}, serialPortError(SerialPortErrorCode::NotFound), {}}};
  EXPECT_EQ(run(), SendOutcome::NoPortTookMessage);
  // All adapters are described before the first is opened. A failed open leaves no "close" entry,
  // as there is no port to let go of.
  const Timeline expected = Timeline{"list"} + selected("ttyUSB0") + selected("ttyUSB1") +
                            Timeline{
                                "open ttyUSB0 115200 8 N1",
                                "error: Failed to open port ttyUSB0 [Serial port busy]",
                                "open ttyUSB1 115200 8 N1",
                                "error: Failed to open port ttyUSB1 [Serial port not found]",
                            };
  EXPECT_EQ(sys.Events, expected);
  // Unlike a failed write, which is followed by a pause of 1 second before the next port.
  EXPECT_EQ(sys.SleptSeconds, 0u);
}

// A port that appeared a moment ago may not yet have its node, or its
// access rights: its open is tried again, without a word, for its first 3
// seconds. A port that has been there longer fails at once.
TEST_F(Send, ANewPortIsGivenItsFirstSeconds) {
  const Error denied("Permission denied", std::make_error_code(std::errc::permission_denied));
  struct Case {
    const char* Name;
    std::optional<std::chrono::milliseconds> NodeAge;
    std::deque<OpenStep> Opens;
    Timeline Tail;  // after the selection
  };
  // The first case starts at an age of 100 ms and waits twice for 150 ms, so its third open comes
  // at 400 ms, well within the 3000 allowed. The second starts at 60000 ms and gets one attempt.
  // The third is as young as the first, but its error is of a kind that waiting does not cure, so
  // age does not matter.
  const Case cases[] = {
      {"rights set 300 ms after the node",
       std::chrono::milliseconds(100),
       {OpenStep{{}, denied, {}}, OpenStep{{}, denied, {}}, OpenStep{{"OK\n"}, {}, {}}},
       {"open ttyUSB0 115200 8 N1", "wait 150 ms", "open ttyUSB0 115200 8 N1", "wait 150 ms",
        "open ttyUSB0 115200 8 N1", "clear ttyUSB0", "info: Writing to port ttyUSB0"}},
      {"a node that is old fails at once",
       std::chrono::milliseconds(60000),
       {OpenStep{{}, denied, {}}},
       {"open ttyUSB0 115200 8 N1", "error: Failed to open port ttyUSB0 [Permission denied]"}},
      {"a port that is busy is no new port's trouble",
       std::chrono::milliseconds(100),
       {OpenStep{{}, serialPortError(SerialPortErrorCode::Busy), {}}},
       {"open ttyUSB0 115200 8 N1", "error: Failed to open port ttyUSB0 [Serial port busy]"}},
  };
  // Every run here gets a system of its own, so that no events or scripts carry over, and a log
  // that feeds that system's timeline instead of the fixture's.
  const auto runOn = [](FakeSystem& system) {
    TimelineLog caseLog(system.Events);
    auto env = system.environment();
    return SerialSend(message, SecretMask{}, system.Out, env);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeSystem system;
    system.Listings.push_back(std::vector{adapter("ttyUSB0")});
    if (c.NodeAge) system.NodeAges["ttyUSB0"] = *c.NodeAge;
    system.Opens["ttyUSB0"] = c.Opens;
    (void)runOn(system);
    const auto& e = system.Events;
    // Skips "list" and the six selection entries. The end is capped at the timeline's size, so a
    // run that stops early after the selection gives a shorter tail and fails the comparison.
    // Entries beyond the expected tail, such as the write in the first case, are not looked at.
    const Timeline tail(e.begin() + 7, e.begin() + std::min(e.size(), 7 + c.Tail.size()));
    EXPECT_EQ(tail, c.Tail);
  }
  // Still refused after its first 3 seconds: one entry, with the last error.
  FakeSystem system;
  system.Listings.push_back(std::vector{adapter("ttyUSB0")});
  system.NodeAges["ttyUSB0"] = std::chrono::milliseconds(0);
  // More refusals than the 21 opens that fit, so that the time limit ends the attempts and not the
  // end of the script.
  for (int i = 0; i < 40; ++i) system.Opens["ttyUSB0"].push_back(OpenStep{{}, denied, {}});
  EXPECT_EQ(runOn(system), SendOutcome::NoPortTookMessage);
  const auto& e = system.Events;
  // 3000 / 150 = 20 waits, with an open before the first and one after each.
  EXPECT_EQ(std::count(e.begin(), e.end(), "open ttyUSB0 115200 8 N1"), 21) << "at 0, 150, ... 3000 ms";
  EXPECT_EQ(e.back(), "error: Failed to open port ttyUSB0 [Permission denied]");
  // The 20 refusals before the last one leave no error entry.
  EXPECT_EQ(std::count_if(e.begin(), e.end(), [](const std::string& x) { return x.starts_with("error"); }), 1);
}

// A device that says nothing after the message is told of, once.
TEST_F(Send, SilenceAfterTheMessageIsToldOnce) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0")});
  sys.Opens["ttyUSB0"] = {OpenStep{{"", "", "late\n"}, {}, {}}};
  (void)run();
  // 8 is the number of entries expected below; change both together.
  const Timeline tail(sys.Events.end() - 8, sys.Events.end());
  const Timeline expected = {
      "write ttyUSB0 " + message,
      "read ttyUSB0",
      "warn: No answer from the device on ttyUSB0 after 10 seconds: check that it is powered, that its cable is "
      "plugged in and that it is in the mode that takes its settings",
      "read ttyUSB0",
      "read ttyUSB0",
      "info: Response: late",
      "out late\n",
      "close ttyUSB0",
  };
  // Three reads, but the warning follows the first alone. The late line is still logged as the
  // response, so the warning does not end the wait for one.
  EXPECT_EQ(tail, expected);
}

TEST_F(Send, FailedWriteClosesThePortAndTriesTheNext) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0"), adapter("ttyUSB1"), adapter("ttyUSB2")});
  sys.Opens["ttyUSB0"] = {OpenStep{{}, {}, ioError()}};
  sys.Opens["ttyUSB1"] = {OpenStep{{}, {}, ioError()}};
  sys.Opens["ttyUSB2"] = {OpenStep{{}, serialPortError(SerialPortErrorCode::Invalid), {}}};
  EXPECT_EQ(run(), SendOutcome::NoPortTookMessage);
  // The order matters: the port is closed before the pause, not after it. The pause follows each
  // failed write, while the failed open of ttyUSB2 adds none.
  const Timeline expected = Timeline{"list"} + selected("ttyUSB0") + selected("ttyUSB1") + selected("ttyUSB2") +
                            Timeline{
                                "open ttyUSB0 115200 8 N1",
                                "clear ttyUSB0",
                                "info: Writing to port ttyUSB0",
                                "write ttyUSB0 " + message,
                                "error: Failed to write to port [Input/output error]",
                                // Let go of at once, for whatever program may want it.
                                "close ttyUSB0",
                                "sleep 1",
                                "open ttyUSB1 115200 8 N1",
                                "clear ttyUSB1",
                                "info: Writing to port ttyUSB1",
                                "write ttyUSB1 " + message,
                                "error: Failed to write to port [Input/output error]",
                                "close ttyUSB1",
                                "sleep 1",
                                "open ttyUSB2 115200 8 N1",
                                "error: Failed to open port ttyUSB2 [Invalid serial port]",
                            };
  EXPECT_EQ(sys.Events, expected);
}

TEST_F(Send, SecondAdapterTakesTheMessageAfterTheFirstRefusedIt) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0"), adapter("ttyUSB1")});
  sys.Opens["ttyUSB0"] = {OpenStep{{}, {}, ioError()}};
  sys.Opens["ttyUSB1"] = {OpenStep{{"OK\n"}, {}, {}}};
  EXPECT_EQ(run(), SendOutcome::Stopped);
  // Starts at the close of the refused port; 10 is the number of entries expected below.
  const Timeline tail(sys.Events.end() - 10, sys.Events.end());
  const Timeline expected = {
      "close ttyUSB0",
      "sleep 1",
      "open ttyUSB1 115200 8 N1",
      "clear ttyUSB1",
      "info: Writing to port ttyUSB1",
      "write ttyUSB1 " + message,
      "read ttyUSB1",
      "info: Response: OK",
      "out OK\n",
      "close ttyUSB1",
  };
  EXPECT_EQ(tail, expected);
}

TEST_F(Send, ClearFailureIsIgnored) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0")});
  sys.Opens["ttyUSB0"] = {OpenStep{{"OK\n"}, {}, {}}};
  auto env = sys.environment();
  // A copy of the system's own function, taken before it is replaced; without it the lambda below
  // would end up calling itself.
  auto wrapped = env.OpenPort;
  env.OpenPort = [&](std::string_view name, const LineSettings& s) {
    auto port = wrapped(name, s);
    // The cast holds because the wrapped function comes from the fake system, whose ports are
    // FakePort objects. A failed open has no port to change and is passed on as it is.
    if (port) static_cast<linktest::FakePort&>(**port).ClearError = ioError();
    return port;
  };
  EXPECT_EQ(SerialSend(message, SecretMask{}, sys.Out, env), SendOutcome::Stopped);
  EXPECT_EQ(sys.Out.Data, "OK\n");
}

TEST_F(Send, NoDevicePortYetOpensNothing) {
  sys.Listings.push_back(std::vector<SerialPortInfo>{{"ttyS0", false, "", "", "", "serial8250", ""}});
  // The outcome is Stopped and not NoPortTookMessage, since no port was ever selected, let alone
  // tried.
  EXPECT_EQ(run(), SendOutcome::Stopped) << "it waits for the adapter until asked to stop";
  // The next listing, beyond the script, finds nothing and stops the link.
  const Timeline expected = {"list",
                             "debug: Port: ttyS0",
                             "debug:    Not a USB port: serial8250",
                             "warn: No device port found. Retrying...",
                             "sleep 2",
                             "warn: No serial ports found. Retrying...",
                             "sleep 2"};
  EXPECT_EQ(sys.Events, expected);
}

TEST_F(Send, ListingErrorIsReturned) {
  const Error missing("No such file or directory", systemErrorCode(2));
  sys.Listings.push_back(std::unexpected(Error("Error while enumerating serial ports", missing)));
  auto result = run();
  // Stops the test here if there is a value, because error() may only be called when there is
  // none.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "failed to list ports: Error while enumerating serial ports: No such file or directory");
  // The failure is neither retried nor logged: the caller gets it in the result and nowhere else.
  EXPECT_EQ(sys.Events, Timeline{"list"});
}

TEST_F(Send, ReopenedPortIsRelayedAndClosedAtTheEnd) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0")});
  // One step for each open of the same port. The first gives a line and then fails its read as
  // closed, which makes the send open the port again and take the second step.
  sys.Opens["ttyUSB0"] = {
      OpenStep{{"first\n", serialPortError(SerialPortErrorCode::PortClosed, ioError())}, {}, {}},
      OpenStep{{"second\n"}, {}, {}},
  };
  EXPECT_EQ(run(), SendOutcome::Stopped);
  EXPECT_EQ(sys.Out.Data, "first\nsecond\n");
  int writes = 0, closes = 0;
  for (const auto& e : sys.Events) {
    // Matches only entries that begin with "write ", so the log's "info: Writing to port" is not
    // counted.
    writes += e.rfind("write ", 0) == 0;
    closes += e == "close ttyUSB0";
  }
  EXPECT_EQ(writes, 1) << "the message is not written again";
  // Once when the old port is given up, once for the new one at the end.
  EXPECT_EQ(closes, 2);
  // The count alone would not show that the reopened port was held until the relay had ended.
  EXPECT_EQ(sys.Events.back(), "close ttyUSB0");
}

}  // namespace
