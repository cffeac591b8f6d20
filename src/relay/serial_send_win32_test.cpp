#include "relay/serial_send.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "output/log.h"
#include "platform/os_error.h"
#include "testing/link_fakes.h"
#include "testing/pty_device_port.h"
#include "testing/string_stream.h"

namespace {

// ---- A whole run against the real Windows port ------------------------------
// Runs under tests/pty_device.py, which plays the device on the far end of
// the port it names in PROVISION_TEST_PORT. The listing is fixed to that
// port; opening, clearing, writing and reading are the real ones. Each read
// is reported to the device, which sends its second answer line only once
// the first has been read.

// Keep in step with pty_device.py.
const std::string message = R"({"server_url":"https://example.test/ü","wifi":{"ssid":"Café €"}})";
const std::string productName = "USB-SERIAL CH340";

// Keeps what the relay writes; after `lines` writes the test asks the link
// to stop, which is how it leaves the relay.
class RelayedLines final : public OutputStream {
public:
  explicit RelayedLines(int lines) : lines_(lines) {}
  void write(std::string_view bytes) override { Text.write(bytes); }
  bool done() const { return Text.Writes >= lines_; }
  StringStream Text;

private:
  int lines_;
};

std::string logLine(std::string_view level, std::string_view escapedMessage) {
  std::string line = R"({"time":"1970-01-01T00:00:00.000Z","level":")";
  line.append(level).append(R"(","message":")").append(escapedMessage).append("\"}\n");
  return line;
}

TEST(SerialSendOnPty, WholeRun) {
  const char* name = ptydevice::portName();
  if (!name) GTEST_SKIP() << ptydevice::skipReason;
  const std::string portName = name;

  int listings = 0;
  unsigned slept = 0;
  RelayedLines out(2);
  LinkEnvironment env;
  env.ListPorts = [&]() -> Expected<std::vector<SerialPortInfo>> {
    ++listings;
    return std::vector{SerialPortInfo{portName, true, "1A86", "7523", "", productName, ""}};
  };
  env.OpenPort = linktest::openReadReportingPort;
  env.Sleep = [&](unsigned seconds) { slept += seconds; };
  env.StopRequested = [&] { return out.done(); };

  StringStream log;
  Logger logger({&log, [] { return WallTime{}; }, 0, [](int) {}});
  {
    ScopedProcessLogger scope(logger);
    // The device checks that it got the message, and after it nothing but
    // the reports of the reads, and answers with two lines.
    EXPECT_EQ(SerialSend(message, SecretMask{}, out, env), SendOutcome::Stopped);
  }

  EXPECT_EQ(listings, 1);
  EXPECT_EQ(slept, 0u);
  EXPECT_EQ(log.Data, logLine("debug", "Port: " + portName) + logLine("debug", "   Valid USB port: " + portName) +
                          logLine("debug", "   Product Name: " + productName) +
                          logLine("debug", "   USB ID      : 1A86:7523") + logLine("debug", "   USB serial  : ") +
                          logLine("debug", "   USB Product : " + productName) +
                          logLine("info", "Writing to port " + portName) +
                          // Bytes queued before the port's input was cleared
                          // never show.
                          logLine("info", R"(Response: Réponse \u003c1> \"ok\")"));
  // The first line ended in CR LF, the second in LF alone.
  EXPECT_EQ(out.Text.Data, "Réponse <1> \"ok\"\nsecond\n");
  EXPECT_EQ(out.Text.Writes, 2) << "each line with its line feed in one write";
}

// The adapter is pulled out after the first answer and plugged in again a
// moment later: the port's name leads nowhere, the line hangs up, and then
// the name leads to a new line. Wine reports the hang-up as a broken pipe.
TEST(SerialSendOnPty, DeviceLeavesAndComesBack) {
  const char* name = ptydevice::portName();
  if (!name) GTEST_SKIP() << ptydevice::skipReason;
  const std::string portName = name;

  linktest::Timeline events;
  std::vector<unsigned> pauses;
  // The device sends a third line once it has checked the reopened line.
  RelayedLines out(3);
  LinkEnvironment env;
  env.ListPorts = [&]() -> Expected<std::vector<SerialPortInfo>> {
    events.push_back("list");
    return std::vector{SerialPortInfo{portName, true, "1A86", "7523", "", productName, ""}};
  };
  env.OpenPort = linktest::openReadReportingPort;
  // Only the pause between reopen attempts is due; any other means that a
  // read failure is being retried on the dead port, which would last
  // forever, so it stops the link.
  bool otherPause = false;
  env.Sleep = [&](unsigned seconds) {
    events.push_back("sleep " + std::to_string(seconds));
    otherPause = otherPause || seconds != 2;
    // A short wait in place of the pause, so that the reopen attempts do not
    // spin while the device is away.
    Sleep(50);
  };
  // The pause between reopen attempts is a wait for the port to appear,
  // which Wine never reports: it is recorded and shortened the same way.
  struct ShortWait final : ArrivalWatch {
    std::function<void(unsigned)> Pause;
    bool wait(std::chrono::milliseconds timeout) override {
      Pause(static_cast<unsigned>((timeout.count() + 999) / 1000));
      return false;
    }
    void wake() override {}
  };
  env.WatchArrivals = [&] {
    auto watch = std::make_unique<ShortWait>();
    watch->Pause = env.Sleep;
    return watch;
  };
  env.StopRequested = [&] { return out.done() || otherPause; };
  {
    linktest::TimelineLog log(events);
    EXPECT_EQ(SerialSend(message, SecretMask{}, out, env), SendOutcome::Stopped);
  }
  EXPECT_FALSE(otherPause);
  EXPECT_EQ(out.Text.Data, "first\nsecond\nthird\n");

  const std::string reopening = "debug: Reopening port " + portName;
  const std::string openFailed = "error: Failed to open port " + portName + " [Serial port not found]";
  linktest::Timeline expected = {
      "list",
      "debug: Port: " + portName,
      "debug:    Valid USB port: " + portName,
      "debug:    Product Name: " + productName,
      "debug:    USB ID      : 1A86:7523",
      "debug:    USB serial  : ",
      "debug:    USB Product : " + productName,
      "info: Writing to port " + portName,
      "info: Response: first",
      "error: Failed to read from port [Port has been closed: " + systemErrorText(ERROR_BROKEN_PIPE) + "]",
      "debug: Port closed. Retrying...",
  };
  // The name leads nowhere for a while: as many failed attempts as fit in
  // that moment, each followed by the 2-second pause.
  size_t attempts = 0;
  for (size_t at = expected.size(); at + 2 < events.size() && events[at] == reopening; at += 3) {
    if (events[at + 1] != openFailed || events[at + 2] != "sleep 2") break;
    expected.insert(expected.end(), {reopening, openFailed, "sleep 2"});
    ++attempts;
  }
  EXPECT_GE(attempts, 1u) << "the device left before the reader's first attempt";
  expected.insert(expected.end(), {reopening, "debug: Port " + portName + " reopened"});
  EXPECT_EQ(events, expected);
}

}  // namespace
