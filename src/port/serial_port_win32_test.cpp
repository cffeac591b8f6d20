#include "port/serial_port_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "port/serial_port.h"
#include "release/port_release.h"
#include "testing/pty_device_port.h"

namespace {

// ---- From the system's error codes to the layer's errors ------------------
// Wine can neither make a port busy nor abort a read under a closed port, so
// the mapping is checked on its own. The system's own texts differ between
// Windows and Wine and are taken from the system, not written out here.

struct MappingCase {
  const char* Operation;
  Error (*Map)(uint32_t);
  DWORD SystemCode;
  std::optional<SerialPortErrorCode> SerialCode;  // none: the system's error passed on
  const char* Text;                               // the layer's text, when it has one
  bool SystemCause;                               // the system's error attached as the cause
};

void checkMapping(const MappingCase& c) {
  SCOPED_TRACE(std::string(c.Operation) + " error " + std::to_string(c.SystemCode));
  Error e = c.Map(c.SystemCode);
  if (c.SerialCode) {
    EXPECT_EQ(e.Code, *c.SerialCode);
    EXPECT_EQ(e.Text, c.Text);
    std::string expected = c.Text;
    if (c.SystemCause) {
      ASSERT_TRUE(e.Cause);
      EXPECT_EQ(e.Cause->Code, systemErrorCode(c.SystemCode));
      expected += ": " + systemErrorText(c.SystemCode);
    } else {
      EXPECT_FALSE(e.Cause);
    }
    EXPECT_EQ(e.message(), expected);
  } else {
    EXPECT_EQ(e.Code, systemErrorCode(c.SystemCode));
    EXPECT_EQ(e.message(), systemErrorText(c.SystemCode));
  }
}

const MappingCase mappingCases[] = {
    {"open", serialOpenError, ERROR_ACCESS_DENIED, SerialPortErrorCode::Busy, "Serial port busy", false},
    {"open", serialOpenError, ERROR_FILE_NOT_FOUND, SerialPortErrorCode::NotFound, "Serial port not found", false},
    {"open", serialOpenError, ERROR_PATH_NOT_FOUND, std::nullopt, "", false},
    {"open", serialOpenError, ERROR_SHARING_VIOLATION, std::nullopt, "", false},
    {"open", serialOpenError, ERROR_OPERATION_ABORTED, std::nullopt, "", false},
    // A read aborted as the port closed, and the ways drivers and Wine report
    // a port whose adapter is gone: the closed port, which is reopened.
    {"read", serialReadError, ERROR_OPERATION_ABORTED, SerialPortErrorCode::PortClosed, "Port has been closed", true},
    {"read", serialReadError, ERROR_ACCESS_DENIED, SerialPortErrorCode::PortClosed, "Port has been closed", true},
    {"read", serialReadError, ERROR_BAD_COMMAND, SerialPortErrorCode::PortClosed, "Port has been closed", true},
    {"read", serialReadError, ERROR_GEN_FAILURE, SerialPortErrorCode::PortClosed, "Port has been closed", true},
    {"read", serialReadError, ERROR_DEVICE_NOT_CONNECTED, SerialPortErrorCode::PortClosed, "Port has been closed",
     true},
    {"read", serialReadError, ERROR_DEVICE_REMOVED, SerialPortErrorCode::PortClosed, "Port has been closed", true},
    {"read", serialReadError, ERROR_BROKEN_PIPE, SerialPortErrorCode::PortClosed, "Port has been closed", true},
    // Anything else is passed on, and the read is tried again.
    {"read", serialReadError, ERROR_FILE_NOT_FOUND, std::nullopt, "", false},
    {"read", serialReadError, ERROR_NOT_READY, std::nullopt, "", false},
    {"read", serialReadError, ERROR_INVALID_PARAMETER, std::nullopt, "", false},
    {"read", serialReadError, ERROR_IO_DEVICE, std::nullopt, "", false},
};

TEST(SerialErrorMapping, SystemCodesBecomeTheLayersErrors) {
  for (const MappingCase& c : mappingCases) checkMapping(c);
}

// ---- One read from the system's answers ------------------------------------
// The queue query and the read requests answer from a script; the read must
// ask for no more than is queued, keep a byte in hand whatever fails after
// it, and tell a port that is gone from other faults.

struct ReadCase {
  const char* Name;
  size_t BufferSize;
  std::vector<PortAnswer> Answers;  // in the order asked: query, request, ...
  std::vector<size_t> Requested;    // the size of each request made
  std::optional<size_t> Count;      // none: the read fails
  std::optional<DWORD> ErrorCode;   // the failure's system code
  bool PortGone = false;            // the failure is the closed port
};

constexpr PortAnswer queued(uint32_t n) { return {n, 0}; }
constexpr PortAnswer brought(uint32_t n) { return {n, 0}; }
constexpr PortAnswer failed(DWORD code) { return {0, code}; }

const std::vector<ReadCase>& readCases() {
  static const std::vector<ReadCase> cases = {
      {"what is queued, in one request", 10, {queued(3), brought(3)}, {3}, 3, {}, false},
      {"no more than the buffer holds", 2, {queued(3), brought(2)}, {2}, 2, {}, false},
      {"one byte waited for, then what queued behind it",
       10,
       {queued(0), brought(1), queued(4), brought(4)},
       {1, 4},
       5,
       {},
       false},
      {"the second request within the buffer", 4, {queued(0), brought(1), queued(9), brought(3)}, {1, 3}, 4, {}, false},
      {"one byte alone", 10, {queued(0), brought(1), queued(0)}, {1}, 1, {}, false},
      {"a read without bytes after the long time-out", 10, {queued(0), brought(0)}, {1}, 0, {}, false},

      // The port is gone before the read: the query fails and no request is
      // made.
      {"query: adapter removed", 10, {failed(ERROR_DEVICE_REMOVED)}, {}, {}, ERROR_DEVICE_REMOVED, true},
      {"query: bad command", 10, {failed(ERROR_BAD_COMMAND)}, {}, {}, ERROR_BAD_COMMAND, true},
      {"query: access denied", 10, {failed(ERROR_ACCESS_DENIED)}, {}, {}, ERROR_ACCESS_DENIED, true},
      // Another failure of the query only makes the read wait for a byte,
      // as Wine answers on a line that hung up; the read then tells.
      {"query fails otherwise, the read tells",
       10,
       {failed(ERROR_NOT_READY), failed(ERROR_BROKEN_PIPE)},
       {1},
       {},
       ERROR_BROKEN_PIPE,
       true},
      {"query fails otherwise, a byte comes", 10, {failed(ERROR_NOT_READY), brought(1), queued(0)}, {1}, 1, {}, false},

      // The port goes while the read waits.
      {"wait: aborted", 10, {queued(0), failed(ERROR_OPERATION_ABORTED)}, {1}, {}, ERROR_OPERATION_ABORTED, true},
      {"wait: device not connected",
       10,
       {queued(0), failed(ERROR_DEVICE_NOT_CONNECTED)},
       {1},
       {},
       ERROR_DEVICE_NOT_CONNECTED,
       true},
      {"wait: general failure", 10, {queued(0), failed(ERROR_GEN_FAILURE)}, {1}, {}, ERROR_GEN_FAILURE, true},
      {"queued bytes: broken pipe", 10, {queued(5), failed(ERROR_BROKEN_PIPE)}, {5}, {}, ERROR_BROKEN_PIPE, true},
      {"wait: another fault is passed on",
       10,
       {queued(0), failed(ERROR_INVALID_PARAMETER)},
       {1},
       {},
       ERROR_INVALID_PARAMETER,
       false},

      // The byte in hand is kept whatever fails after it.
      {"byte in hand, then the query finds the port gone",
       10,
       {queued(0), brought(1), failed(ERROR_DEVICE_REMOVED)},
       {1},
       1,
       {},
       false},
      {"byte in hand, then the second request fails",
       10,
       {queued(0), brought(1), queued(4), failed(ERROR_GEN_FAILURE)},
       {1, 4},
       1,
       {},
       false},
  };
  return cases;
}

TEST(SerialReadWin32, AsksForWhatIsQueuedAndTellsAPortThatIsGone) {
  for (const ReadCase& c : readCases()) {
    SCOPED_TRACE(c.Name);
    size_t next = 0;
    std::vector<size_t> requested;
    auto answer = [&] {
      if (next < c.Answers.size()) return c.Answers[next++];
      ADD_FAILURE() << "the read asked the system once more than scripted";
      return failed(ERROR_INVALID_FUNCTION);
    };
    std::vector<char> buffer(c.BufferSize);
    auto n = readQueuedInput(std::span<char>(buffer), answer, [&](std::span<char> into) {
      EXPECT_GE(into.data(), buffer.data());
      EXPECT_LE(into.data() + into.size(), buffer.data() + buffer.size());
      requested.push_back(into.size());
      return answer();
    });
    EXPECT_EQ(next, c.Answers.size()) << "every scripted answer asked for";
    EXPECT_EQ(requested, c.Requested);
    if (c.Count) {
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(*n, *c.Count);
      continue;
    }
    ASSERT_FALSE(n);
    const Error& e = n.error();
    if (c.PortGone) {
      EXPECT_EQ(e.Code, SerialPortErrorCode::PortClosed) << e.message();
      ASSERT_TRUE(e.Cause);
      EXPECT_EQ(e.Cause->Code, systemErrorCode(*c.ErrorCode));
      EXPECT_EQ(e.message(), "Port has been closed: " + systemErrorText(*c.ErrorCode));
    } else {
      EXPECT_EQ(e.Code, systemErrorCode(*c.ErrorCode));
    }
  }
}

TEST(SerialPortWin32, OpeningAPortThatDoesNotExistReportsNotFound) {
  auto port = openSerialPort("COM199", LineSettings{});
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Code, SerialPortErrorCode::NotFound) << port.error().message();
}

// ---- Against a pseudo-terminal ----------------------------------------------
// These run one at a time under tests/pty_device.py, which plays the device
// on the far end of the port it names in PROVISION_TEST_PORT; each test's
// name is the scenario the device plays.

// Keep in step with pty_device.py.
constexpr size_t messageSize = 100000;
constexpr size_t blockSize = 30000;

std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return out;
}

class SerialPortOnPty : public testing::Test {
protected:
  void SetUp() override {
    const char* name = ptydevice::portName();
    if (!name) GTEST_SKIP() << ptydevice::skipReason;
    Name = name;
    auto opened = openSerialPort(name, LineSettings{});
    ASSERT_TRUE(opened) << opened.error().message();
    Port = std::move(*opened);
  }

  void writeAll(std::string_view bytes) {
    auto n = Port->write(bytes);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, bytes.size());
  }

  // One read, as the line reader makes them.
  std::string readOnce(size_t bufferSize = 10240) {
    std::vector<char> buffer(bufferSize);
    auto n = Port->read(buffer);
    EXPECT_TRUE(n) << n.error().message();
    return n ? std::string(buffer.data(), *n) : std::string();
  }

  // The device's answers end with a line feed.
  std::string readAnswer() {
    std::string answer;
    while (answer.empty() || answer.back() != '\n') {
      std::string part = readOnce();
      if (part.empty()) break;
      answer += part;
    }
    return answer;
  }

  std::string Name;
  std::unique_ptr<SerialPort> Port;
};

TEST_F(SerialPortOnPty, OpensWithTheLineSettings) {
  writeAll("opened\n");
  EXPECT_EQ(readAnswer(), "line ok\n");
  EXPECT_TRUE(Port->close());
  EXPECT_TRUE(Port->close()) << "a second close does nothing";
}

TEST_F(SerialPortOnPty, ClearInputDiscardsWhatCameBefore) {
  // The device queued a line before the port was opened.
  auto cleared = Port->clearInput();
  EXPECT_TRUE(cleared) << cleared.error().message();
  writeAll("ping\n");
  EXPECT_EQ(readAnswer(), "pong\n");
}

TEST_F(SerialPortOnPty, WritesTheWholeMessage) {
  // Every byte value, among them the line ends and the XON and XOFF
  // characters, in one write.
  writeAll(pattern(messageSize));
  EXPECT_EQ(readAnswer(), "message ok\n");
}

TEST_F(SerialPortOnPty, ReadsReturnWhatIsThere) {
  // "abc" waits in the port's input: a read takes what fits and returns.
  EXPECT_EQ(readOnce(2), "ab");
  EXPECT_EQ(readOnce(), "c");

  // A read that has to wait returns the bytes that came together.
  writeAll("crlf\n");
  EXPECT_EQ(readOnce(), "\r\n");

  // More than a buffer's worth arrives whole, in reads of at most a buffer.
  writeAll("block\n");
  std::string block;
  while (block.size() < blockSize) {
    std::string part = readOnce();
    ASSERT_FALSE(part.empty());
    ASSERT_LE(part.size(), 10240u);
    block += part;
  }
  EXPECT_EQ(block, pattern(blockSize));
}

// A read with a limit ends at the limit whatever the driver makes of the
// port's time-outs (Wine's never end a read that waits for its first byte),
// and the port reads on as before after it.
TEST_F(SerialPortOnPty, ReadWithinEndsOnTimeOnASilentPort) {
  using namespace std::chrono_literals;
  std::vector<char> buffer(10240);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("read " + std::to_string(i + 1));
    const auto start = std::chrono::steady_clock::now();
    auto n = Port->readWithin(buffer, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 0u);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
  }
  // The device answers half a second after this: the read ends with the
  // answer, not at its limit.
  writeAll("late\n");
  const auto start = std::chrono::steady_clock::now();
  std::string answer;
  while (answer.empty() || answer.back() != '\n') {
    auto n = Port->readWithin(buffer, 10s);
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_GT(*n, 0u) << "nothing within 10 s";
    answer.append(buffer.data(), *n);
  }
  EXPECT_EQ(answer, "answer\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The device holds back the port's output from the start.
TEST_F(SerialPortOnPty, WriteThatThePortTakesNothingOfStalls) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  auto n = Port->write("held back\n");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(n) << "wrote " << *n << " bytes";
  EXPECT_EQ(n.error().Code, SerialPortErrorCode::Stalled) << n.error().message();
  EXPECT_EQ(n.error().message(), "the port took no data for 3 s");
  EXPECT_GE(took, writeStallLimit - 100ms);
  EXPECT_LT(took, writeStallLimit + 3s);
}

// A close puts back the line that the open found, for the next program that
// opens the port.
TEST_F(SerialPortOnPty, CloseGivesThePortBack) {
  writeAll("closing\n");
  EXPECT_TRUE(Port->close());
  EXPECT_TRUE(Port->close()) << "a second close does nothing";
}

// What the console control handler does before the process ends.
TEST_F(SerialPortOnPty, ReleaseGivesThePortBack) {
  releaseOpenPorts();
  // The line was put back: this open finds the device's own settings, and a
  // release puts those back for the device to check.
  auto again = openSerialPort(Name, LineSettings{});
  ASSERT_TRUE(again) << again.error().message();
  // The port's owner knows its handle is gone and leaves alone the one that
  // may have its value now.
  EXPECT_TRUE(Port->close());
  auto n = (*again)->write("after\n");
  EXPECT_TRUE(n) << n.error().message();
  releaseOpenPorts();
  EXPECT_TRUE((*again)->close());
}

}  // namespace
