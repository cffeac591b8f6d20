// Tells what a program holding a serial port sees when the port's device is
// pulled out: opens the port (without changing its settings), waits in
// poll for input, then reports poll's events, what read and write give and
// whether the device node is still there.
//
//   hangup_probe DEVICE
//
// Prints "open" once the port is open, then one line per observation:
//   poll REVENTS NAMES
//   read RESULT ERRNO-NAME
//   poll-again REVENTS NAMES
//   write RESULT ERRNO-NAME
//   node present|gone MILLISECONDS

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string eventNames(short revents) {
  static constexpr struct {
    short Bit;
    const char* Name;
  } names[] = {{POLLIN, "POLLIN"},         {POLLPRI, "POLLPRI"},       {POLLOUT, "POLLOUT"},
               {POLLERR, "POLLERR"},       {POLLHUP, "POLLHUP"},       {POLLNVAL, "POLLNVAL"},
               {POLLRDNORM, "POLLRDNORM"}, {POLLWRNORM, "POLLWRNORM"}, {POLLRDHUP, "POLLRDHUP"}};
  std::string text;
  for (const auto& n : names) {
    if (!(revents & n.Bit)) continue;
    if (!text.empty()) text += '|';
    text += n.Name;
  }
  return text.empty() ? "none" : text;
}

const char* errnoName(int error) {
  switch (error) {
    case 0: return "-";
    case EIO: return "EIO";
    case EAGAIN: return "EAGAIN";
    case ENXIO: return "ENXIO";
    case ENODEV: return "ENODEV";
    case EBADF: return "EBADF";
    case EINTR: return "EINTR";
    default: return std::strerror(error);
  }
}

long millisecondsSince(const timespec& start) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (t.tv_sec - start.tv_sec) * 1000 + (t.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hangup_probe DEVICE\n", stderr);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    std::printf("open-failed %s\n", errnoName(errno));
    return 1;
  }
  std::printf("open\n");

  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  timespec woken{};
  clock_gettime(CLOCK_MONOTONIC, &woken);
  std::printf("poll 0x%x %s\n", static_cast<unsigned>(p.revents), eventNames(p.revents).c_str());

  char buffer[64];
  errno = 0;
  const ssize_t n = read(fd, buffer, sizeof buffer);
  std::printf("read %zd %s\n", n, errnoName(n < 0 ? errno : 0));

  p.revents = 0;
  poll(&p, 1, 0);
  std::printf("poll-again 0x%x %s\n", static_cast<unsigned>(p.revents), eventNames(p.revents).c_str());

  errno = 0;
  const ssize_t w = write(fd, "x", 1);
  std::printf("write %zd %s\n", w, errnoName(w < 0 ? errno : 0));

  // The node goes when the kernel has removed the device.
  struct stat st {};
  while (stat(argv[1], &st) == 0 && millisecondsSince(woken) < 3000) usleep(10000);
  const bool present = stat(argv[1], &st) == 0;
  std::printf("node %s %ld\n", present ? "present" : "gone", millisecondsSince(woken));
  close(fd);
  return 0;
}
