#include "platform/serial_port_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "platform/os_error.h"

namespace {

// ---- From the system's error codes to the layer's errors ------------------
// Wine can neither make a port busy nor abort a read under a closed port, so
// the mapping is checked on its own. The system's own texts differ between
// Windows and Wine and are taken from the system, not written out here.

struct MappingCase {
  const char* Operation;
  Error (*Map)(uint32_t);
  DWORD SystemCode;
  std::optional<int> SerialCode;  // none: the system's error passed on
  const char* Text;               // the layer's text, when it has one
  bool SystemCause;               // the system's error attached as the cause
};

void checkMapping(const MappingCase& c) {
  SCOPED_TRACE(std::string(c.Operation) + " error " + std::to_string(c.SystemCode));
  Error e = c.Map(c.SystemCode);
  if (c.SerialCode) {
    EXPECT_TRUE(isSerialPortError(e, *c.SerialCode));
    EXPECT_EQ(e.Text, c.Text);
    std::string expected = c.Text;
    if (c.SystemCause) {
      ASSERT_TRUE(e.Cause);
      EXPECT_EQ(e.Cause->Domain, ErrorDomain::System);
      EXPECT_EQ(e.Cause->Code, static_cast<int>(c.SystemCode));
      expected += ": " + systemErrorText(c.SystemCode);
    } else {
      EXPECT_FALSE(e.Cause);
    }
    EXPECT_EQ(e.message(), expected);
  } else {
    EXPECT_EQ(e.Domain, ErrorDomain::System);
    EXPECT_EQ(e.Code, static_cast<int>(c.SystemCode));
    EXPECT_EQ(e.message(), systemErrorText(c.SystemCode));
  }
}

const MappingCase mappingCases[] = {
    {"open", serialOpenError, ERROR_ACCESS_DENIED, SerialPortBusy, "Serial port busy", false},
    {"open", serialOpenError, ERROR_FILE_NOT_FOUND, SerialPortNotFound, "Serial port not found", false},
    {"open", serialOpenError, ERROR_PATH_NOT_FOUND, std::nullopt, "", false},
    {"open", serialOpenError, ERROR_SHARING_VIOLATION, std::nullopt, "", false},
    {"open", serialOpenError, ERROR_OPERATION_ABORTED, std::nullopt, "", false},
    {"read", serialReadError, ERROR_OPERATION_ABORTED, PortClosed, "Port has been closed", true},
    {"read", serialReadError, ERROR_ACCESS_DENIED, std::nullopt, "", false},
    {"read", serialReadError, ERROR_FILE_NOT_FOUND, std::nullopt, "", false},
    {"read", serialReadError, ERROR_GEN_FAILURE, std::nullopt, "", false},
};

TEST(SerialErrorMapping, SystemCodesBecomeTheLayersErrors) {
  for (const MappingCase& c : mappingCases) checkMapping(c);
}

TEST(SerialPortWin32, OpeningAPortThatDoesNotExistReportsNotFound) {
  auto port = openSerialPort("COM199", LineSettings{});
  ASSERT_FALSE(port);
  EXPECT_TRUE(isSerialPortError(port.error(), SerialPortNotFound)) << port.error().message();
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
    const char* name = std::getenv("PROVISION_TEST_PORT");
    if (!name) GTEST_SKIP() << "needs the device that tests/pty_device.py plays";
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

}  // namespace
