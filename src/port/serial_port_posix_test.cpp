#include "port/serial_port_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

#include <fstream>
#include "platform/os_error.h"
#include "release/port_release.h"
#include "testing/link_fakes.h"
#include "testing/temp_folder.h"

namespace {

// A pseudo-terminal plays the device: the test holds the master end and a
// descriptor of its own on the slave, and the port under test opens the
// slave by name.
struct Pty : testing::Test {
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    name = ttyname(slave);
    // Start from settings the port must change: cooked, 9600 7E2, with
    // hardware and software flow control.
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    tio.c_lflag |= ICANON | ECHO;
    tio.c_iflag |= IXON | IXOFF;
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
  }
  void TearDown() override {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }

  std::unique_ptr<SerialPort> open() {
    auto port = openSerialPort(name, LineSettings{});
    EXPECT_TRUE(port.has_value()) << (port ? "" : port.error().message());
    return port ? std::move(*port) : nullptr;
  }
  void send(std::string_view bytes) { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Waits until the sent bytes have reached the slave's input queue.
  void awaitInput() {
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
  }
  std::string receive(size_t count) {
    std::string got;
    char buf[4096];
    while (got.size() < count) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }
  std::string read(SerialPort& port, size_t size = 10240) {
    std::string buf(size, '\0');
    auto n = port.read(std::span<char>(buf.data(), buf.size()));
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message());
    buf.resize(n.value_or(0));
    return buf;
  }

  int master = -1;
  int slave = -1;
  std::string name;
};

TEST_F(Pty, OpensRaw115200EightNoneOne) {
  auto port = open();
  ASSERT_TRUE(port);
  // The test's own descriptor sees the settings the port made.
  termios tio{};
  ASSERT_EQ(tcgetattr(slave, &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), speed_t(B115200));
  EXPECT_EQ(cfgetospeed(&tio), speed_t(B115200));
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 1);
}

TEST_F(Pty, OpenFailures) {
  auto missing = openSerialPort("/dev/no-such-serial-port", LineSettings{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Code, SerialPortErrorCode::NotFound);
  EXPECT_EQ(missing.error().message(), "Serial port not found");

  // A file that is no terminal has no line settings.
  char file[] = "/tmp/provision-not-a-tty-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  linktest::Timeline log;
  auto notTTY = [&] {
    linktest::TimelineLog captured(log);
    return openSerialPort(file, LineSettings{});
  }();
  ASSERT_FALSE(notTTY.has_value());
  EXPECT_EQ(notTTY.error().message(), "Invalid serial port");
  EXPECT_EQ(log, linktest::Timeline{"debug: Port " + std::string(file) + " is not a character device"});
  // ...and the port was closed again: its lock is gone.
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  ::unlink(file);

  // Other failures are the system's own.
  auto directory = openSerialPort("/", LineSettings{});
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Code, systemErrorCode(EISDIR));
  EXPECT_EQ(directory.error().message(), "Is a directory");
}

TEST_F(Pty, HeldPortIsBusy) {
  {
    // Another program holds the port.
    const int other = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    auto busy = openSerialPort(name, LineSettings{});
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().Code, SerialPortErrorCode::Busy);
    EXPECT_EQ(busy.error().message(), "Serial port busy");
    ::close(other);
  }
  auto port = open();
  ASSERT_TRUE(port);
  auto second = openSerialPort(name, LineSettings{});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Serial port busy");
  // Once closed, the port can be opened again; a second close is harmless.
  EXPECT_TRUE(port->close().has_value());
  EXPECT_TRUE(port->close().has_value());
  EXPECT_TRUE(open());
}

// A port that is the terminal the program writes to would show the message
// there, secrets and all.
TEST_F(Pty, TerminalOfAStandardStreamIsRefused) {
  const int input = ::dup(STDIN_FILENO);
  ASSERT_GE(input, 0);
  ASSERT_EQ(::dup2(slave, STDIN_FILENO), STDIN_FILENO);
  linktest::Timeline log;
  auto port = [&] {
    linktest::TimelineLog captured(log);
    return openSerialPort(name, LineSettings{});
  }();
  ::dup2(input, STDIN_FILENO);
  ::close(input);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().message(), "Invalid serial port");
  EXPECT_EQ(log, linktest::Timeline{"debug: Port " + name + " is this program's own terminal"});
  EXPECT_TRUE(open()) << "any other terminal is a port";
}

// A program that holds the port through the terminal's exclusive mode keeps
// ordinary users out, but root passes; a serial terminal marks the port
// with a lock file instead. Either way the port is someone else's, whoever
// runs the tool.
TEST_F(Pty, PortHeldExclusivelyIsBusyEvenForRoot) {
  const int other = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  int exclusive = 0;
  if (::ioctl(other, TIOCGEXCL, &exclusive) != 0) {
    ::close(other);
    GTEST_SKIP() << "this system cannot tell a terminal's exclusive mode (TIOCGEXCL): user-mode QEMU cannot";
  }
  auto busy = openSerialPort(name, LineSettings{});
  ::ioctl(other, TIOCNXCL);
  ::close(other);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message(), "Serial port busy");
  EXPECT_TRUE(open());
}

TEST_F(Pty, PortWithALiveLockFileIsBusy) {
  // A process that is surely gone: a child that has been waited for.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);

  const auto decimal = [](long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return std::string(text);
  };
  const auto binary = [](int pid) { return std::string(reinterpret_cast<const char*>(&pid), sizeof pid); };
  struct Case {
    const char* Name;
    std::string Content;
    bool Busy;
  };
  const Case cases[] = {
      {"a live process, in decimal", decimal(getppid()), true},
      {"a live process, in the old binary form", binary(getppid()), true},
      {"a process that is gone", decimal(child), false},
      {"no process id at all", "garbage\n", false},
      {"the tool itself", decimal(getpid()), false},
  };
  const std::string base = name.substr(name.find_last_of('/') + 1);
  for (const Case& c : cases) {
    TempFolder empty, locks;
    std::ofstream(locks / ("LCK.." + base), std::ios::binary) << c.Content;
    const std::string folders[] = {empty.string(), locks.string()};
    const std::string_view views[] = {folders[0], folders[1]};
    auto port = openSerialPortLockedIn(name, LineSettings{}, views);
    EXPECT_EQ(!port.has_value(), c.Busy) << c.Name;
    if (!port) {
      EXPECT_EQ(port.error().message(), "Serial port busy") << c.Name;
    }
  }
}

// What the program's stop handlers do to the ports it holds open.
TEST_F(Pty, ReleaseGivesThePortBackAsFound) {
  termios found{};
  ASSERT_EQ(tcgetattr(slave, &found), 0);
  auto port = open();
  ASSERT_TRUE(port);
  int exclusive = 0;
  const bool tellsExclusive = ::ioctl(slave, TIOCGEXCL, &exclusive) == 0;
  if (tellsExclusive) {
    EXPECT_TRUE(exclusive);
  }

  releaseOpenPorts();
  termios now{};
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_iflag, found.c_iflag);
  EXPECT_EQ(now.c_oflag, found.c_oflag);
  EXPECT_EQ(now.c_cflag, found.c_cflag);
  EXPECT_EQ(now.c_lflag, found.c_lflag);
  EXPECT_EQ(cfgetispeed(&now), cfgetispeed(&found));
  EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&found));
  EXPECT_TRUE(std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(found.c_cc)));
  if (tellsExclusive) {
    ASSERT_EQ(::ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_FALSE(exclusive);
  }

  // The port is closed: its lock is gone. Its owner, closing it in turn,
  // leaves alone the descriptor that may now have its number.
  const int other = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(port->close().has_value());
  EXPECT_NE(fcntl(other, F_GETFD), -1);
  ::close(other);
}

TEST_F(Pty, ClearInputDiscardsWhatCameBefore) {
  auto port = open();
  ASSERT_TRUE(port);
  send("stale bytes");
  awaitInput();
  EXPECT_TRUE(port->clearInput().has_value());
  send("fresh\n");
  EXPECT_EQ(read(*port), "fresh\n");
}

TEST_F(Pty, ReadReturnsWhatIsThereAtOnce) {
  auto port = open();
  ASSERT_TRUE(port);
  send("ab");
  EXPECT_EQ(read(*port), "ab");
  send("0123456789");
  awaitInput();
  EXPECT_EQ(read(*port, 4), "0123");
  EXPECT_EQ(read(*port), "456789");
  // Bytes pass unchanged in both directions: no CR/LF mapping, no echo.
  send(std::string("\r\n\0\x11\x13\x7f", 6));
  awaitInput();
  EXPECT_EQ(read(*port), std::string("\r\n\0\x11\x13\x7f", 6));
}

TEST_F(Pty, WriteHandsOverTheWholeMessage) {
  auto port = open();
  ASSERT_TRUE(port);
  // Far more than the terminal's queues hold, so the write has to wait for
  // the reader on the other end.
  std::string message;
  for (int i = 0; message.size() < 1 << 20; ++i) message += std::to_string(i) + "\n";
  std::string got;
  std::thread reader([&] { got = receive(message.size()); });
  auto written = port->write(message);
  reader.join();
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, message.size());
  EXPECT_EQ(got, message);
}

TEST_F(Pty, HangUpIsAClosedPort) {
  auto port = open();
  ASSERT_TRUE(port);
  ::close(slave);
  slave = -1;
  ::close(master);
  master = -1;
  std::string buf(16, '\0');
  auto n = port->read(std::span<char>(buf.data(), buf.size()));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Code, SerialPortErrorCode::PortClosed);
  EXPECT_EQ(n.error().message(), "Port has been closed: Input/output error");
  auto w = port->write("x");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Code.category(), std::system_category());
}

// A USB adapter pulled out hangs up its terminal: every holder's read gives
// end of file at once, poll reports POLLIN, POLLERR and POLLHUP, and writes
// fail with EIO, while the device node goes away. A hangup of the
// pseudo-terminal does the same to the port; it takes root.
TEST_F(Pty, HungUpTerminalIsAClosedPort) {
  auto port = open();
  ASSERT_TRUE(port);
  if (::ioctl(slave, TIOCVHANGUP) != 0) GTEST_SKIP() << "hanging up a terminal takes root";
  std::string buf(16, '\0');
  auto n = port->read(std::span<char>(buf.data(), buf.size()));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Code, SerialPortErrorCode::PortClosed);
  EXPECT_EQ(n.error().message(), "Port has been closed: Input/output error");
  auto w = port->write("x");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "Input/output error");
}

TEST_F(Pty, ClosedPortFailsInsteadOfWaiting) {
  auto port = open();
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->close().has_value());
  std::string buf(16, '\0');
  EXPECT_FALSE(port->read(std::span<char>(buf.data(), buf.size())).has_value());
  EXPECT_FALSE(port->write("x").has_value());
  EXPECT_FALSE(port->clearInput().has_value());
}

}  // namespace
