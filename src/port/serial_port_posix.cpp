#include "port/serial_port_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

#include "output/log.h"
#include "platform/file.h"
#include "platform/file_descriptor_posix.h"
#include "platform/os_error.h"
#include "platform/retry_posix.h"
#include "release/port_release_posix.h"

namespace {

// A read gives up after this long without a byte and reports zero bytes.
// It is the longest wait for a first byte that a Windows port can be given
// (one millisecond less than MAXDWORD, about 49.7 days), so that the tool
// reads alike on both systems.
constexpr int64_t readTimeoutMilliseconds = 4294967294;

// How long a close waits for the thread that closes a stuck port to be in
// that close: long enough for a busy machine, short for one that cannot.
constexpr std::chrono::milliseconds closerStartLimit{500};

// Whether a thread of this process is asleep in the kernel (or gone), from
// its state in /proc: "1234 (name) S ...". True when it cannot be told.
bool threadAsleepOrGone(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
  auto stat = readWholeFile(path, 4096);
  if (!stat) return true;
  const size_t name = stat->rfind(')');
  if (name == std::string::npos || name + 2 >= stat->size()) return true;
  const char state = (*stat)[name + 2];
  return state != 'R';
}

bool speedFor(int baudRate, speed_t& speed) {
  static constexpr struct {
    int Rate;
    speed_t Speed;
  } speeds[] = {
      {1200, B1200},     {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},
      {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},
      {500000, B500000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
  };
  for (const auto& s : speeds) {
    if (s.Rate == baudRate) {
      speed = s.Speed;
      return true;
    }
  }
  return false;
}

// Raw bytes in both directions with the given framing, the receiver on,
// modem lines ignored and no flow control of either kind.
bool applyLineSettings(termios& tio, const LineSettings& settings) {
  speed_t speed;
  if (!speedFor(settings.BaudRate, speed)) return false;
  cfmakeraw(&tio);
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;

  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  switch (settings.DataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: return false;
  }
  switch (settings.Parity) {
    case ParityType::None: break;
    case ParityType::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case ParityType::Even: tio.c_cflag |= PARENB; break;
    case ParityType::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ParityType::Space: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  switch (settings.StopBits) {
    case StopBitsType::One: break;
    case StopBitsType::Two: tio.c_cflag |= CSTOPB; break;
    case StopBitsType::OneAndHalf: return false;
  }
  tio.c_cflag |= CREAD | CLOCAL;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return true;
}

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

int64_t nanosecondsBetween(const timespec& from, const timespec& to) {
  return (static_cast<int64_t>(to.tv_sec) - from.tv_sec) * 1'000'000'000 + (to.tv_nsec - from.tv_nsec);
}

// Errors with which a read tells that the device is gone or hung up.
bool meansClosed(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

Error portClosed(int error) {
  return serialPortError(SerialPortErrorCode::PortClosed, systemError(static_cast<uint32_t>(error)));
}

class PosixSerialPort final : public SerialPort {
public:
  PosixSerialPort(FileDescriptor fd, const termios& found, bool exclusive, HeldPorts::Entry held)
      : fd_(std::move(fd)), found_(found), exclusive_(exclusive), held_(std::move(held)) {}
  ~PosixSerialPort() override { (void)close(); }

  Status clearInput() override {
    if (!fd_.valid()) return fail(systemError(EBADF));
    if (tcflush(fd_.get(), TCIFLUSH) != 0) return fail(lastSystemError());
    return {};
  }

  Expected<size_t> write(std::string_view bytes) override {
    auto written = writeBytes(bytes);
    if (!written) awaitEndIfReleased();
    return written;
  }

  Expected<size_t> read(std::span<char> buffer) override {
    return readWithin(buffer, std::chrono::milliseconds(readTimeoutMilliseconds));
  }

  Expected<size_t> readWithin(std::span<char> buffer, std::chrono::milliseconds timeout) override {
    auto got = readBytes(buffer, timeout);
    if (!got) awaitEndIfReleased();
    return got;
  }

  Status close() override {
    if (!fd_.valid()) return {};
    // A stop that gave the port back has closed the descriptor already, and
    // its number may belong to another file by now: nothing more is done
    // with it.
    if (!held_.leave()) {
      (void)fd_.release();
      return {};
    }
    // The port as it was found: exclusive mode off, the line settings back.
    if (exclusive_) (void)::ioctl(fd_.get(), TIOCNXCL);
    (void)::tcsetattr(fd_.get(), TCSANOW, &found_);
    // Output that the port never took holds the system's close for as long
    // as the driver lets it go on (half a minute for a USB adapter's) and a
    // flush does not reach every driver: such a port is closed on a thread
    // of its own, which the end of the process cuts short. That thread is
    // waited for until it sleeps in its close (or is done): a close that has
    // not begun when the process ends is made by the end itself, on the
    // last thread out, which nothing cuts short.
    int queued = 0;
    if (stuck_ || (::ioctl(fd_.get(), TIOCOUTQ, &queued) == 0 && queued > 0)) {
      std::promise<pid_t> closing;
      std::future<pid_t> begun = closing.get_future();
      std::thread([fd = fd_.release(), closing = std::move(closing)]() mutable {
        closing.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        (void)::close(fd);
      }).detach();
      const auto deadline = std::chrono::steady_clock::now() + closerStartLimit;
      if (begun.wait_until(deadline) == std::future_status::ready) {
        const pid_t thread = begun.get();
        while (!threadAsleepOrGone(thread) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return {};
    }
    if (!fd_.reset()) return fail(lastSystemError());
    return {};
  }

private:
  // A stop has given the port back and the process is about to end: what
  // failed for that is no failure to report.
  void awaitEndIfReleased() const {
    if (!held_.released()) return;
    for (;;) ::pause();
  }

  Expected<size_t> writeBytes(std::string_view bytes) {
    if (!fd_.valid()) return fail(systemError(EBADF));
    // The port is non-blocking: a full output queue is waited out, but not
    // for ever.
    if (const int error = writeAll(fd_.get(), bytes, writeStallLimit); error != 0) {
      if (error == ETIMEDOUT) return stalled();
      return fail(systemError(static_cast<uint32_t>(error)));
    }
    // The bytes are in the system's buffer, not yet on the line. An adapter
    // pulled out before they are sent has not taken the message: wait until
    // they have gone, then make sure that the line is still there.
    if (auto drained = drainOutput(); !drained) return fail(std::move(drained.error()));
    pollfd p{fd_.get(), POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return fail(systemError(EIO));
    return bytes.size();
  }

  // What the port did not take is dropped, where the driver lets it be.
  std::unexpected<Error> stalled() {
    (void)::tcflush(fd_.get(), TCOFLUSH);
    stuck_ = true;
    return fail(serialPortError(SerialPortErrorCode::Stalled));
  }

  // Waits until the output queue is empty, as tcdrain does, but fails when
  // it goes down by no byte for writeStallLimit: output stopped by flow
  // control, or a driver that hangs, would hold tcdrain for ever.
  Status drainOutput() {
    int queued = 0;
    if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) queued = 0;
    timespec progress = monotonicNow();
    while (queued > 0) {
      // A byte takes about 87 us at 115200 baud: look again when the queue
      // should be about empty, but at least every 50 ms.
      const int64_t expected = static_cast<int64_t>(queued) * 87'000;
      const timespec pause{0, static_cast<long>(std::clamp<int64_t>(expected, 1'000'000, 50'000'000))};
      (void)::nanosleep(&pause, nullptr);
      int now = 0;
      if (::ioctl(fd_.get(), TIOCOUTQ, &now) != 0) break;
      if (now < queued) progress = monotonicNow();
      queued = now;
      if (queued > 0 && nanosecondsBetween(progress, monotonicNow()) >=
                            std::chrono::duration_cast<std::chrono::nanoseconds>(writeStallLimit).count())
        return stalled();
    }
    // What the driver holds beyond its queue, if it tells; the queue being
    // empty, this is short.
    if (retryOnInterrupt([&] { return ::tcdrain(fd_.get()); }) != 0) return fail(lastSystemError());
    return {};
  }

  Expected<size_t> readBytes(std::span<char> buffer, std::chrono::milliseconds timeout) {
    if (!fd_.valid()) return fail(systemError(EBADF));
    if (buffer.empty()) return 0;
    const timespec start = monotonicNow();
    short polled = 0;  // what the last wait reported
    for (;;) {
      // Bytes that are there already are taken without a wait: under a
      // flood of lines that is every read, and a wait on a terminal costs as
      // much as the read itself.
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n > 0) return static_cast<size_t>(n);
      // A hung-up terminal reads as end of file.
      if (n == 0) return fail(portClosed(EIO));
      const int error = errno;
      if (meansClosed(error)) return fail(portClosed(error));
      if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)
        return fail(systemError(static_cast<uint32_t>(error)));
      if (polled & (POLLHUP | POLLERR)) return fail(portClosed(EIO));

      const int64_t left =
          static_cast<int64_t>(timeout.count()) * 1'000'000 - nanosecondsBetween(start, monotonicNow());
      if (left <= 0) return 0;
      const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
      pollfd p{fd_.get(), POLLIN, 0};
      const int ready = ::ppoll(&p, 1, &timeout, nullptr);
      if (ready < 0 && errno != EINTR) return fail(lastSystemError());
      polled = ready > 0 ? p.revents : 0;
    }
  }

  FileDescriptor fd_;
  termios found_;  // the line settings read at open
  bool exclusive_;
  bool stuck_ = false;  // a write stalled: output may be left that never goes
  HeldPorts::Entry held_;
};

// The controlling terminal under its generic name or its own, or the
// terminal that a standard stream goes to.
bool isOwnTerminal(int fd, dev_t device) {
  struct stat generic {};
  if (::stat("/dev/tty", &generic) == 0 && S_ISCHR(generic.st_mode) && generic.st_rdev == device) return true;
  const pid_t session = ::tcgetsid(fd);
  if (session != -1 && session == ::getsid(0)) return true;
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::isatty(stream) && ::fstat(stream, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) return true;
  }
  return false;
}

// A name that leads to the terminal we run in (a link to /dev/tty, say)
// would show the message, secrets and all, to whoever watches it; a name
// that leads to a file is no line at all.
bool isDeviceLine(int fd, std::string_view name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    logDebug().msgf("Port %s is not a character device", {name});
    return false;
  }
  if (isOwnTerminal(fd, st.st_rdev)) {
    logDebug().msgf("Port %s is this program's own terminal", {name});
    return false;
  }
  return true;
}

// Whether a terminal program holds the port through a lock file in one of
// the folders: one that names a live process. A file whose process is gone,
// or that names none, is stale and ignored.
bool lockedByLiveProcess(std::string_view name, std::span<const std::string_view> lockFolders) {
  const size_t slash = name.find_last_of('/');
  const std::string file = "LCK.." + std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
  for (const std::string_view folder : lockFolders) {
    auto content = readWholeFile(std::string(folder) + "/" + file, 64);
    if (!content) continue;
    long pid = 0;
    if (content->size() == sizeof(int) && content->find_first_not_of(" 0123456789\n") != std::string::npos) {
      // The old binary form: the process id as the machine stores an int.
      int binary = 0;
      content->copy(reinterpret_cast<char*>(&binary), sizeof binary);
      pid = binary;
    } else {
      // The common form: the process id in decimal, padded with blanks.
      pid = std::strtol(content->c_str(), nullptr, 10);
    }
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return true;
  }
  return false;
}

}  // namespace

Expected<std::unique_ptr<SerialPort>> openSerialPortLockedIn(std::string_view name, const LineSettings& settings,
                                                             std::span<const std::string_view> lockFolders) {
  const std::string path(name);
  // Non-blocking, so that the open does not wait for a carrier; reads and
  // writes wait in poll instead.
  FileDescriptor fd(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.valid()) {
    const int error = errno;
    if (error == EBUSY) return fail(serialPortError(SerialPortErrorCode::Busy));
    if (error == ENOENT || error == ENXIO || error == ENODEV)
      return fail(serialPortError(SerialPortErrorCode::NotFound));
    return fail(systemError(static_cast<uint32_t>(error)));
  }
  if (!isDeviceLine(fd.get(), name)) return fail(serialPortError(SerialPortErrorCode::Invalid));
  // Another program holding the port makes it busy for us: through the
  // terminal's exclusive mode (which lets root pass, so it is asked for),
  // a lock file, or the lock on the descriptor.
  int exclusiveElsewhere = 0;
  if (::ioctl(fd.get(), TIOCGEXCL, &exclusiveElsewhere) == 0 && exclusiveElsewhere)
    return fail(serialPortError(SerialPortErrorCode::Busy));
  if (lockedByLiveProcess(name, lockFolders)) return fail(serialPortError(SerialPortErrorCode::Busy));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(serialPortError(SerialPortErrorCode::Busy));
    return fail(lastSystemError());
  }

  termios found{};
  if (tcgetattr(fd.get(), &found) != 0) return fail(serialPortError(SerialPortErrorCode::Invalid));
  // From here on a stop gives the port back as it was found.
  HeldPorts::Entry held = enterHeldPort(fd.get(), found);
  termios tio = found;
  if (!applyLineSettings(tio, settings) || tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
    if (!held.leave()) (void)fd.release();  // closed by a stop
    return fail(serialPortError(SerialPortErrorCode::Invalid));
  }

  // Keeps programs that do not take the lock from opening the port too. A
  // stop that comes as it is set takes it off again.
  if (held.holds()) held.record().Exclusive.store(true);
  const bool exclusive = ::ioctl(fd.get(), TIOCEXCL) == 0;
  if (!exclusive && held.holds()) held.record().Exclusive.store(false);
  // Assert DTR and RTS. A pseudo-terminal has no modem lines and refuses;
  // that does not make it unusable.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd.get(), TIOCMBIS, &lines);

  return std::make_unique<PosixSerialPort>(std::move(fd), found, exclusive, std::move(held));
}

Expected<std::unique_ptr<SerialPort>> openSerialPort(std::string_view name, const LineSettings& settings) {
  return openSerialPortLockedIn(name, settings, systemLockFolders);
}
