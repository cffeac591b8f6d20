#include "relay/line_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "output/log.h"
#include "testing/link_fakes.h"
#include "testing/pty_device_port.h"
#include "testing/string_stream.h"

namespace {

// ---- Lines from the real Windows port ---------------------------------------
// These run one at a time under tests/pty_device.py, which plays the device
// on the far end of the port it names in PROVISION_TEST_PORT; each test's
// name is the scenario the device plays. The test writes "go" when it is
// ready to read, and the device answers with the bytes of the scenario.
//
// What reaches readLine depends on how the port's reads cut the device's
// bytes: bytes that the device writes together arrive in one read. The port
// reports each read to the device, which sends a scenario's parts each after
// the one before has been read.

class LineReaderOnPty : public testing::Test {
protected:
  void SetUp() override {
    const char* name = ptydevice::portName();
    if (!name) GTEST_SKIP() << ptydevice::skipReason;
    Env.ListPorts = []() -> Expected<std::vector<SerialPortInfo>> {
      ADD_FAILURE() << "the line reader does not list ports";
      return std::vector<SerialPortInfo>{};
    };
    Env.OpenPort = linktest::openReadReportingPort;
    Env.Sleep = [this](unsigned seconds) { Slept += seconds; };
    auto opened = PortConnection::open(name, LineSettings{}, Env);
    ASSERT_TRUE(opened) << opened.error().message();
    Connection.emplace(std::move(*opened));

    auto written = Connection->port().write("go\n");
    ASSERT_TRUE(written) << written.error().message();
  }

  void TearDown() override {
    // A read that failed would have been logged, and paused after.
    EXPECT_EQ(LogText.Data, "");
    EXPECT_EQ(Slept, 0u);
  }

  std::string nextLine() {
    ScopedProcessLogger scope(Log);
    if (!Reader) Reader.emplace(*Connection, Env, NoSecrets);
    return Reader->readLine().value_or("(none: stopped)");
  }

  LinkEnvironment Env;
  SecretMask NoSecrets;
  std::optional<PortConnection> Connection;
  std::optional<LineReader> Reader;
  StringStream LogText;
  Logger Log{{&LogText, [] { return WallTime{}; }, 0, [](int) {}}};
  unsigned Slept = 0;
};

TEST_F(LineReaderOnPty, LineInOneWrite) {
  // The device sends "OK\r\n".
  EXPECT_EQ(nextLine(), "OK");
}

TEST_F(LineReaderOnPty, TwoLinesInOneWrite) {
  // The device sends "a\r\nb\r\n", then "c\n" once they have been read.
  // Only the end of what came is looked at, so the inner line end stays.
  EXPECT_EQ(nextLine(), "a\r\nb");
  EXPECT_EQ(nextLine(), "c");
}

TEST_F(LineReaderOnPty, LineInFragments) {
  // The device sends "fra", "gm" and "ent\r\n", each once the one before
  // has been read.
  EXPECT_EQ(nextLine(), "fragment");
}

TEST_F(LineReaderOnPty, LineEndsAloneInOneWrite) {
  // The device sends "\r\n" in one write: one read brings both bytes, and
  // the line is the CR alone. Then "x\n" once they have been read.
  EXPECT_EQ(nextLine(), "\r");
  EXPECT_EQ(nextLine(), "x");
}

TEST_F(LineReaderOnPty, LineEndsInSeparateWrites) {
  // The device sends "\r", then "\n", then "y\r\n", each once the one
  // before has been read: the lone CR and the lone LF make no line.
  EXPECT_EQ(nextLine(), "y");
}

}  // namespace
