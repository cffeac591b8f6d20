#include "port/serial_port_win32.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/os_error.h"
#include "platform/wide_text.h"
#include "platform/win32_handle.h"
#include "port/serial_port.h"
#include "release/port_release_win32.h"

Error serialOpenError(uint32_t systemCode) {
  switch (systemCode) {
    case ERROR_ACCESS_DENIED: return serialPortError(SerialPortErrorCode::Busy);
    case ERROR_FILE_NOT_FOUND: return serialPortError(SerialPortErrorCode::NotFound);
  }
  return systemError(systemCode);
}

namespace {

bool isPortGoneCode(uint32_t systemCode) {
  switch (systemCode) {
    case ERROR_OPERATION_ABORTED:
    // A vanished USB adapter: drivers answer reads and queue queries on the
    // dead handle with any of these, and Wine with a broken pipe when the
    // line hangs up. None of them goes away while the handle is kept, so
    // only a reopen can take the device up again.
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BROKEN_PIPE: return true;
  }
  return false;
}

}  // namespace

Error serialReadError(uint32_t systemCode) {
  if (isPortGoneCode(systemCode)) return serialPortError(SerialPortErrorCode::PortClosed, systemError(systemCode));
  return systemError(systemCode);
}

namespace {

BYTE parityCode(ParityType parity) {
  switch (parity) {
    case ParityType::None: return NOPARITY;
    case ParityType::Odd: return ODDPARITY;
    case ParityType::Even: return EVENPARITY;
    case ParityType::Mark: return MARKPARITY;
    case ParityType::Space: return SPACEPARITY;
  }
  return NOPARITY;
}

BYTE stopBitsCode(StopBitsType stopBits) {
  switch (stopBits) {
    case StopBitsType::One: return ONESTOPBIT;
    case StopBitsType::OneAndHalf: return ONE5STOPBITS;
    case StopBitsType::Two: return TWOSTOPBITS;
  }
  return ONESTOPBIT;
}

// A read returns as soon as a byte is there and waits for the first byte for
// `wait` ms, 4294967294 at most: in this mode the wait must be less than
// MAXDWORD. A write has no time-out here: its wait has a limit of its own.
bool setReadWait(HANDLE port, DWORD wait) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = wait;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  // Some drivers, and Wine, fail a port's settings without a word of why.
  SetLastError(ERROR_SUCCESS);
  return SetCommTimeouts(port, &timeouts) != 0;
}

// The longest wait for a read's first byte, as the time-outs allow it.
constexpr DWORD longestReadWait = MAXDWORD - 1;

// Sets the line and the time-outs, keeping every other setting that the
// driver had (`dcb`, as read from the port), such as the binary mode and the
// error and event characters.
bool configure(HANDLE port, DCB dcb, const LineSettings& settings) {
  dcb.BaudRate = static_cast<DWORD>(settings.BaudRate);
  dcb.ByteSize = static_cast<BYTE>(settings.DataBits);
  dcb.Parity = parityCode(settings.Parity);
  dcb.StopBits = stopBitsCode(settings.StopBits);
  // DTR and RTS stay asserted while the port is open, and no flow control
  // of either kind may hold back the line.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  SetLastError(ERROR_SUCCESS);
  if (!SetCommState(port, &dcb)) return false;

  return setReadWait(port, longestReadWait);
}

// The outcome of one overlapped request: the count it reports and the
// system's error code, ERROR_SUCCESS when there is none. A request that was
// still in progress at its limit is cancelled: `Cancelled` then, with what
// it had done by the cancel.
struct Completion {
  DWORD Count = 0;
  DWORD ErrorCode = ERROR_SUCCESS;
  bool Cancelled = false;
};

// Issues one overlapped request through `start` and waits for it at once, so
// no two requests on a port are ever in progress together. The wait ends
// after `limit` ms whatever the port's time-outs say: drivers differ in how
// they honour them, and Wine's never end a read that waits for its first
// byte. The request is then cancelled, and collected all the same, since it
// owns `request` and the caller's buffer until it is.
template <class Start>
Completion runOverlapped(HANDLE port, DWORD limit, Start start) {
  Win32Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return {0, GetLastError()};
  OVERLAPPED request{};
  request.hEvent = event.get();
  Completion done;
  if (!start(&request)) {
    DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) return {0, code};
    if (WaitForSingleObject(event.get(), limit) != WAIT_OBJECT_0) {
      // Fails when the request has just completed, which is collected as
      // usual.
      done.Cancelled = CancelIoEx(port, &request) != 0;
    }
  }
  if (!GetOverlappedResult(port, &request, &done.Count, TRUE)) done.ErrorCode = GetLastError();
  // A request that our cancel ended is no failure: it brought what it had.
  if (done.Cancelled && done.ErrorCode == ERROR_OPERATION_ABORTED) done.ErrorCode = ERROR_SUCCESS;
  return done;
}

using Deadline = std::chrono::steady_clock::time_point;

// The time left until `deadline`, in whole ms for a wait.
DWORD msLeft(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, longestReadWait));
}

class Win32SerialPort final : public SerialPort {
public:
  Win32SerialPort(Win32Handle port, HeldPorts::Entry held, const DCB& found, int baudRate)
      : port_(std::move(port)), held_(std::move(held)), found_(found), baudRate_(baudRate) {}
  ~Win32SerialPort() override { (void)close(); }

  Status clearInput() override {
    if (!PurgeComm(port_.get(), PURGE_RXABORT | PURGE_RXCLEAR)) return fail(lastSystemError());
    return {};
  }

  Expected<size_t> write(std::string_view bytes) override {
    auto written = writeBytes(bytes);
    if (!written) awaitEndIfReleased();
    return written;
  }

  Expected<size_t> read(std::span<char> buffer) override {
    auto got = readBytes(buffer, std::chrono::steady_clock::now() + std::chrono::milliseconds(longestReadWait));
    if (!got) awaitEndIfReleased();
    return got;
  }

  // The wait for the first byte is the time-outs' constant: shortened for
  // this read, then set back. The requests' own limit ends the read on time
  // where the driver does not.
  Expected<size_t> readWithin(std::span<char> buffer, std::chrono::milliseconds timeout) override {
    const auto limit = std::clamp<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(1),
                                                             std::chrono::milliseconds(longestReadWait));
    const Deadline deadline = std::chrono::steady_clock::now() + limit;
    const bool shortened = setReadWait(port_.get(), static_cast<DWORD>(limit.count()));
    auto got = readBytes(buffer, deadline);
    if (shortened) (void)setReadWait(port_.get(), longestReadWait);
    if (!got) awaitEndIfReleased();
    return got;
  }

  Status close() override {
    if (!port_.valid()) return {};
    // A stop that gave the port back has closed the handle already, and
    // another open may have its value by now: it is not touched before this.
    if (!held_.leave()) {
      (void)port_.release();
      return {};
    }
    (void)SetCommState(port_.get(), &found_);
    if (!port_.reset()) return fail(lastSystemError());
    return {};
  }

private:
  // A stop has given the port back on the console handler's thread, which
  // is about to end the process: a request that failed for that (a read
  // aborted as the handle closed) is no failure to report.
  void awaitEndIfReleased() const {
    if (held_.released()) Sleep(INFINITE);
  }

  // The system does not tell how much of a write has gone: the limit is the
  // time that the bytes take on the line, at 12 bits a byte (the most that
  // a frame takes), and the stall's limit on top.
  Expected<size_t> writeBytes(std::string_view bytes) {
    const int64_t onTheLine = static_cast<int64_t>(bytes.size()) * 12 * 1000 / std::max(baudRate_, 1);
    const auto limit = static_cast<DWORD>(
        std::min<int64_t>(std::chrono::milliseconds(writeStallLimit).count() + onTheLine, longestReadWait));
    Completion c = runOverlapped(port_.get(), limit, [&](OVERLAPPED* request) {
      return WriteFile(port_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, request);
    });
    if (c.ErrorCode != ERROR_SUCCESS) return fail(systemError(c.ErrorCode));
    // A cancelled write may have got part of the bytes out, but not the
    // message; one that completed as the cancel came has.
    if (c.Cancelled && c.Count < bytes.size()) return fail(serialPortError(SerialPortErrorCode::Stalled));
    return c.Count;
  }

  Expected<size_t> readBytes(std::span<char> buffer, Deadline deadline) {
    return readQueuedInput(
        buffer,
        [&] {
          COMSTAT status{};
          DWORD errors = 0;
          if (!ClearCommError(port_.get(), &errors, &status)) return PortAnswer{0, GetLastError()};
          return PortAnswer{status.cbInQue, 0};
        },
        [&](std::span<char> into) {
          Completion c = runOverlapped(port_.get(), msLeft(deadline), [&](OVERLAPPED* request) {
            return ReadFile(port_.get(), into.data(), static_cast<DWORD>(into.size()), nullptr, request);
          });
          return PortAnswer{c.Count, c.ErrorCode};
        });
  }

  Win32Handle port_;
  HeldPorts::Entry held_;
  DCB found_;  // the line settings read at open, put back by close()
  int baudRate_;
};

// The last refusal of line settings, by port name. The link opens one port
// at a time, on one thread.
struct LineRefusal {
  std::string Name;
  uint32_t Code = 0;
};

LineRefusal& lastLineRefusal() {
  static LineRefusal refusal;
  return refusal;
}

// Records the system's error of the step that just failed, before closing
// the handle can change it.
Error lineRefused(std::string_view name) {
  lastLineRefusal() = {std::string(name), GetLastError()};
  return serialPortError(SerialPortErrorCode::Invalid);
}

}  // namespace

uint32_t lineRefusalCode(std::string_view name) {
  const LineRefusal& refusal = lastLineRefusal();
  return refusal.Name == name ? refusal.Code : 0;
}

Expected<std::unique_ptr<SerialPort>> openSerialPort(std::string_view name, const LineSettings& settings) {
  std::wstring path = L"\\\\.\\" + toWide(name);
  Win32Handle port(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr));
  if (!port.valid()) return fail(serialOpenError(GetLastError()));
  DCB found{};
  found.DCBlength = sizeof found;
  SetLastError(ERROR_SUCCESS);
  if (!GetCommState(port.get(), &found)) return fail(lineRefused(name));
  // From here on a stop gives the port back as it was found.
  HeldPorts::Entry held = enterHeldPort(port.get(), found);
  if (!configure(port.get(), found, settings)) {
    Error refused = lineRefused(name);
    if (!held.leave()) (void)port.release();  // closed by a stop
    return fail(std::move(refused));
  }
  return std::make_unique<Win32SerialPort>(std::move(port), std::move(held), found, settings.BaudRate);
}
