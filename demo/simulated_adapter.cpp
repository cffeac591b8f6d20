#include "simulated_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "discovery/port_arrival_posix.h"
#include "platform/os_error.h"
#include "platform/retry_posix.h"

namespace fs = std::filesystem;

namespace {

// Where a real CH340 sits below an xHCI controller, in a socket of the root
// hub.
fs::path usbDevice(int socket) { return "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(socket); }
fs::path ttyName(int socket) { return "ttyUSB" + std::to_string(socket - 1); }
fs::path portDevice(int socket) {
  return usbDevice(socket) / ("1-" + std::to_string(socket) + ":1.0") / ttyName(socket);
}

void writeFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// A relative link, as the kernel makes them.
void link(const fs::path& root, const fs::path& from, const fs::path& to) {
  fs::create_directories((root / from).parent_path());
  fs::create_directories(root / to);
  fs::create_symlink(fs::relative(root / to, (root / from).parent_path()), root / from);
}

}  // namespace

Expected<std::unique_ptr<SimulatedAdapter>> SimulatedAdapter::create() {
  std::string pattern = (fs::temp_directory_path() / "provision-demo-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(Error("making the demo's folder", lastSystemError()));
  std::unique_ptr<SimulatedAdapter> adapter(new SimulatedAdapter(fs::path(pattern), 1, true));
  std::error_code ec;
  fs::create_directories(adapter->Folder / "dev", ec);
  fs::create_directories(adapter->Folder / "sys/class/tty", ec);
  if (ec) return fail(Error("making the demo's folder", Error(ec.message())));
  if (auto made = adapter->makeDevice(); !made) return fail(made.error());
  return adapter;
}

Expected<std::unique_ptr<SimulatedAdapter>> SimulatedAdapter::another(int socket) const {
  std::unique_ptr<SimulatedAdapter> adapter(new SimulatedAdapter(Folder, socket, false));
  if (auto made = adapter->makeDevice(); !made) return fail(made.error());
  return adapter;
}

// The USB device and its port, which the listing shows once the terminal's
// class entry leads to them.
Status SimulatedAdapter::makeDevice() const {
  const fs::path sys = Folder / "sys";
  const fs::path usb = usbDevice(socket_), port = portDevice(socket_);
  try {
    writeFile(sys / usb / "idVendor", "1a86\n");
    writeFile(sys / usb / "idProduct", "7523\n");
    writeFile(sys / usb / "product", "USB Serial\n");
    link(sys, port / "tty" / ttyName(socket_) / "device", port);
    link(sys, port / "driver", "bus/usb-serial/drivers/ch341-uart");
  } catch (const fs::filesystem_error& e) {
    return fail(Error("making the simulated adapter", Error(e.code().message())));
  }
  return {};
}

std::unique_ptr<ArrivalWatch> SimulatedAdapter::watchArrivals() const {
  return watchPortArrivalsUnder(sysRoot(), devRoot());
}

SimulatedAdapter::~SimulatedAdapter() {
  std::error_code ignored;
  if (ownsFolder_) fs::remove_all(Folder, ignored);
}

Status SimulatedAdapter::plugIn() {
  FileDescriptor device(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!device.valid() || ::grantpt(device.get()) != 0 || ::unlockpt(device.get()) != 0)
    return fail(Error("making a pseudo-terminal", lastSystemError()));
  const char* name = ::ptsname(device.get());
  if (!name) return fail(Error("naming the pseudo-terminal", lastSystemError()));
  FileDescriptor port(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!port.valid()) return fail(Error("opening the pseudo-terminal", lastSystemError()));
  // Raw from the start: nothing that comes before the tool sets the line is
  // echoed or changed.
  termios tio{};
  ::tcgetattr(port.get(), &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(port.get(), TCSANOW, &tio);

  // The name changes over in one step, as a node made anew by the kernel.
  const fs::path node = portName();
  const fs::path next = node.string() + ".new";
  std::error_code ec;
  fs::remove(next, ec);
  fs::create_symlink(name, next, ec);
  if (!ec) fs::rename(next, node, ec);
  // The terminal joins the listing once its node is there, so that no
  // listing sees half a port.
  const fs::path classEntry = fs::path("class/tty") / ttyName(socket_);
  std::error_code absent;
  if (!ec && !fs::is_symlink(Folder / "sys" / classEntry, absent)) {
    try {
      link(Folder / "sys", classEntry, portDevice(socket_) / "tty" / ttyName(socket_));
    } catch (const fs::filesystem_error& e) {
      ec = e.code();
    }
  }
  if (ec) return fail(Error("linking the port's name", Error(ec.message())));
  device_ = std::move(device);
  port_ = std::move(port);
  return {};
}

void SimulatedAdapter::pullOut() {
  std::error_code ignored;
  fs::remove(portName(), ignored);
  // With both ends gone the tool's open port reads as hung up.
  (void)device_.reset();
  (void)port_.reset();
}

Status SimulatedAdapter::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return ::write(device_.get(), bytes.data(), bytes.size()); });
    if (n < 0) return fail(Error("sending to the tool", lastSystemError()));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string SimulatedAdapter::receive(double seconds) {
  std::string received;
  int timeout = static_cast<int>(seconds * 1000);
  for (;;) {
    pollfd p{device_.get(), POLLIN, 0};
    if (retryOnInterrupt([&] { return ::poll(&p, 1, timeout); }) <= 0) return received;
    char buffer[4096];
    const ssize_t n = ::read(device_.get(), buffer, sizeof buffer);
    if (n <= 0) return received;
    received.append(buffer, static_cast<size_t>(n));
    timeout = 200;
  }
}

void SimulatedAdapter::waitUntilRead() {
  using Clock = std::chrono::steady_clock;
  // Bytes sent reach the port's queue a moment later: wait for them first.
  pollfd p{port_.get(), POLLIN, 0};
  (void)retryOnInterrupt([&] { return ::poll(&p, 1, 200); });
  // Then until the queue has stayed empty for a while, since a large piece
  // reaches the queue in parts.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  auto emptySince = Clock::time_point::max();
  while (Clock::now() < deadline) {
    int queued = 0;
    if (::ioctl(port_.get(), FIONREAD, &queued) != 0) return;
    const auto now = Clock::now();
    if (queued > 0) {
      emptySince = Clock::time_point::max();
    } else if (emptySince == Clock::time_point::max()) {
      emptySince = now;
    } else if (now - emptySince >= std::chrono::milliseconds(20)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
