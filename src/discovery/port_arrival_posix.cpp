#include "discovery/port_arrival_posix.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/file_descriptor_posix.h"

// The kernel's own device events (a netlink socket), rather than udev's or a
// watch on /dev: they need no udev, which minimal systems and containers
// lack, and they come once the device node exists, since the kernel makes
// the node before it tells of the device. Its access rights may still be on
// their way from udev; the patient open rides that out.

namespace {

// Whether one event (NUL-separated "KEY=value" texts after a header) tells
// of a terminal that was added.
bool isTerminalAdded(std::string_view event) {
  bool added = false, terminal = false;
  for (size_t at = 0; at < event.size();) {
    size_t end = event.find('\0', at);
    if (end == std::string_view::npos) end = event.size();
    const std::string_view field = event.substr(at, end - at);
    if (field == "ACTION=add") added = true;
    if (field == "SUBSYSTEM=tty") terminal = true;
    at = end + 1;
  }
  return added && terminal;
}

// A wait on a descriptor that becomes readable when a port may have
// appeared, and on an eventfd that wake() writes to. `drain` reads every
// event that is waiting and says whether one told of a port.
class DescriptorWatch final : public ArrivalWatch {
public:
  DescriptorWatch(FileDescriptor events, FileDescriptor woken, std::function<bool(int)> drain)
      : events_(std::move(events)), woken_(std::move(woken)), drain_(std::move(drain)) {}

  bool wait(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (drain_(events_.get())) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p[] = {{events_.get(), POLLIN, 0}, {woken_.get(), POLLIN, 0}};
      const int ready = ::poll(p, 2, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
      if (ready > 0 && (p[1].revents & POLLIN)) {
        uint64_t count = 0;
        (void)!::read(woken_.get(), &count, sizeof count);
        return false;
      }
      if (ready < 0 && errno != EINTR) {
        // The descriptor fails for good: the rest of the wait is a pause.
        ::usleep(static_cast<useconds_t>(std::min<int64_t>(left.count(), 1000) * 1000));
      }
    }
  }

  void wake() override {
    const uint64_t one = 1;
    (void)!::write(woken_.get(), &one, sizeof one);
  }

private:
  FileDescriptor events_;
  FileDescriptor woken_;  // an eventfd
  std::function<bool(int)> drain_;
};

// Reads every kernel event that is waiting; true when one told of a
// terminal.
bool drainKernelEvents(int socket) {
  char buffer[8192];
  bool arrived = false;
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    // Events lost to a full queue may have told of one.
    if (n < 0 && errno == ENOBUFS) {
      arrived = true;
      continue;
    }
    if (n <= 0) return arrived;
    if (isTerminalAdded(std::string_view(buffer, static_cast<size_t>(n)))) arrived = true;
  }
}

// Reads every inotify event that is waiting; true when there was one.
bool drainFolderEvents(int watch) {
  char buffer[4096];
  bool any = false;
  while (::read(watch, buffer, sizeof buffer) > 0) any = true;
  return any;
}

}  // namespace

std::unique_ptr<ArrivalWatch> watchPortArrivals() {
  FileDescriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's events, not udev's
  FileDescriptor woken(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!socket.valid() || !woken.valid() ||
      ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return pauseOnlyWatch();
  return std::make_unique<DescriptorWatch>(std::move(socket), std::move(woken), drainKernelEvents);
}

std::unique_ptr<ArrivalWatch> watchPortArrivalsUnder(const std::string& sysRoot, const std::string& devRoot) {
  FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  FileDescriptor woken(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!watch.valid() || !woken.valid()) return pauseOnlyWatch();
  for (const std::string& folder : {sysRoot + "/class/tty", devRoot})
    (void)::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO);
  return std::make_unique<DescriptorWatch>(std::move(watch), std::move(woken), drainFolderEvents);
}
