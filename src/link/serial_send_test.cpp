/*
 * Runs SerialSend against a scripted system and compares what it did, in order, with what was
 * expected. Each test queues listings and, where a port is to be opened, the steps for its opens:
 * the chunks its reads give, an error for the open and an error for the write. Calls on the
 * system, log entries and output land in one timeline, so a test can see that a port was closed
 * before a pause, or that nothing more was opened. SerialSend returns by itself when the listing
 * or every port fails; otherwise the end of the script stops it.
 */
#include "link/serial_send.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "testing/link_fakes.h"

namespace {

// A system error, not one of the serial layer's, so as the cause of a read or write failure it
// never counts as a closed port by itself.
Error ioError() { return Error("Input/output error", systemErrorCode(5)); }

using linktest::adapter;
using linktest::FakeSystem;
using linktest::OpenStep;
using linktest::Timeline;
using linktest::TimelineLog;

const std::string message = R"({"server_url":"x"})";

// Entries of the selection of one adapter.
Timeline selected(const std::string& name) {
  // The entries follow selectPorts line by line, which gives the product name twice. The serial
  // number is empty here, so its entry ends after the colon and space.
  return {"debug: Port: " + name,
          "debug:    Valid USB port: " + name,
          "debug:    Product Name: USB-SERIAL CH340",
          "debug:    USB ID      : 1A86:7523",
          "debug:    USB serial  : ",
          "debug:    USB Product : USB-SERIAL CH340"};
}

Timeline operator+(Timeline a, const Timeline& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The log entries go into the same list as the system's events, which is what fixes their order
// relative to opens, writes and pauses.
struct Send : testing::Test {
  Send() : log(sys.Events) {}

  // Runs SerialSend until it returns, on its own or because the scripts
  // ran out (the relay).
  Expected<SendOutcome> run() {
    // The connection keeps a pointer to this environment. It is destroyed inside SerialSend, so
    // its close is already in the timeline when this returns.
    auto env = sys.environment();
    return SerialSend(message, SecretMask{}, sys.Out, env);
  }

  // Must be declared before the log, which is constructed from its event list: members are
  // initialized in the order of their declaration.
  FakeSystem sys;
  TimelineLog log;
};

TEST_F(Send, FirstResponseLoggedThenRelayed) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0"), adapter("ttyUSB1")});
  // The reads cover both ways a line can arrive: whole, as "a" and "b" do, or in pieces, as "c"
  // and its line end do.
  sys.Opens["ttyUSB0"] = {OpenStep{{"a\r\n", "b\n", "c", "\r\n"}, {}, {}}};
  EXPECT_EQ(run(), SendOutcome::Stopped) << "the relay ends only when asked to";
  // Discovery logs the whole listing before the first open, so the second adapter's entries come
  // ahead of it although that adapter is not used.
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
  EXPECT_EQ(sys.Out.Data, "a\nb\nc\n");
}

TEST_F(Send, LinesArePrintedAsReturned) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0")});
  // The first frame has two bytes and loses only its last, leaving a lone CR. The second read ends
  // with a line end, so all of it is one line: the CR LF after x stays inside, and only the one
  // after y is trimmed. With a line feed added to each, the output is CR LF, then x CR LF y LF.
  sys.Opens["ttyUSB0"] = {OpenStep{{"\r\n", "x\r\ny\r\n"}, {}, {}}};
  EXPECT_EQ(run(), SendOutcome::Stopped);
  EXPECT_EQ(sys.Out.Data, "\r\nx\r\ny\n");
  EXPECT_NE(std::find(sys.Events.begin(), sys.Events.end(), "info: Response: \r"), sys.Events.end());
}

TEST_F(Send, OpenFailuresGoOnWithoutPause) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0"), adapter("ttyUSB1")});
  sys.Opens["ttyUSB0"] = {OpenStep{{}, serialPortError(SerialPortErrorCode::Busy), {}}};
  sys.Opens["ttyUSB1"] = {OpenStep{{}, serialPortError(SerialPortErrorCode::NotFound), {}}};
  EXPECT_EQ(run(), SendOutcome::NoPortTookMessage);
  const Timeline expected = Timeline{"list"} + selected("ttyUSB0") + selected("ttyUSB1") +
                            Timeline{
                                "open ttyUSB0 115200 8 N1",
                                "error: Failed to open port ttyUSB0 [Serial port busy]",
                                "open ttyUSB1 115200 8 N1",
                                "error: Failed to open port ttyUSB1 [Serial port not found]",
                            };
  EXPECT_EQ(sys.Events, expected);
  // Only a failed write is followed by a pause; a failed open moves straight to the next port.
  EXPECT_EQ(sys.SleptSeconds, 0u);
}

TEST_F(Send, FailedWriteClosesThePortAndTriesTheNext) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0"), adapter("ttyUSB1"), adapter("ttyUSB2")});
  sys.Opens["ttyUSB0"] = {OpenStep{{}, {}, ioError()}};
  sys.Opens["ttyUSB1"] = {OpenStep{{}, {}, ioError()}};
  // The last port fails at its open rather than its write, so both kinds of failure in one run
  // lead to the same outcome.
  sys.Opens["ttyUSB2"] = {OpenStep{{}, serialPortError(SerialPortErrorCode::Invalid), {}}};
  EXPECT_EQ(run(), SendOutcome::NoPortTookMessage);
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
  // The ten entries from the first port's close onward; the selection and the first attempt before
  // them are covered by the tests above.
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
  // The original function is copied first, because the replacement calls it; going through
  // env.OpenPort there would call the replacement again without end.
  auto wrapped = env.OpenPort;
  env.OpenPort = [&](std::string_view name, const LineSettings& s) {
    auto port = wrapped(name, s);
    // Only a port that opened can be given the error. It makes clearInput fail, and deliver must
    // still write the message and go on to the relay.
    if (port) static_cast<linktest::FakePort&>(**port).ClearError = ioError();
    return port;
  };
  EXPECT_EQ(SerialSend(message, SecretMask{}, sys.Out, env), SendOutcome::Stopped);
  EXPECT_EQ(sys.Out.Data, "OK\n");
}

TEST_F(Send, NoDevicePortYetOpensNothing) {
  // The port has a product name, so it gets past the check for a missing name and is turned down
  // for not being USB.
  sys.Listings.push_back(std::vector<SerialPortInfo>{{"ttyS0", false, "", "", "", "serial8250"}});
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
  // The message is built from three layers: discovery's text, the listing's and the system's,
  // joined by colons.
  const Error missing("No such file or directory", systemErrorCode(2));
  sys.Listings.push_back(std::unexpected(Error("Error while enumerating serial ports", missing)));
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "failed to list ports: Error while enumerating serial ports: No such file or directory");
  // No warning, pause or second listing follows: an error ends the wait at once, unlike a listing
  // without the adapter.
  EXPECT_EQ(sys.Events, Timeline{"list"});
}

TEST_F(Send, ReopenedPortIsRelayedAndClosedAtTheEnd) {
  sys.Listings.push_back(std::vector{adapter("ttyUSB0")});
  // The second read of the first step reports the port closed, which makes the reader reopen it
  // under the same name and so take the second step. An ordinary read error would be retried on
  // the same port after a pause.
  sys.Opens["ttyUSB0"] = {
      OpenStep{{"first\n", serialPortError(SerialPortErrorCode::PortClosed, ioError())}, {}, {}},
      OpenStep{{"second\n"}, {}, {}},
  };
  EXPECT_EQ(run(), SendOutcome::Stopped);
  EXPECT_EQ(sys.Out.Data, "first\nsecond\n");
  int writes = 0, closes = 0;
  for (const auto& e : sys.Events) {
    // Searching backwards from position 0 matches only at the start of an entry, so the log entry
    // "info: Writing to port" is not counted.
    writes += e.rfind("write ", 0) == 0;
    closes += e == "close ttyUSB0";
  }
  EXPECT_EQ(writes, 1) << "the message is not written again";
  // Once when the old port is given up, once for the new one at the end.
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(sys.Events.back(), "close ttyUSB0");
}

}  // namespace
