// Takes a USB device's interface 0 away from its kernel driver through
// usbfs, as a user-space driver such as a braille display's does: the
// kernel driver is disconnected and the interface claimed, so that the
// interface's driver is "usbfs" while this program runs. On SIGTERM it lets
// go (release, then asks the kernel to bind a driver again) and ends.
//
//   usbfs_claim /dev/bus/usb/BBB/DDD
//
// Prints "claimed" once the interface is held, "released" once it is given
// back, or "failed STEP ERRNO-TEXT".

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// ENODATA from the disconnect means no driver was bound: nothing to take.
bool interfaceIoctl(int fd, int code) {
  usbdevfs_ioctl request{};
  request.ifno = 0;
  request.ioctl_code = code;
  return ::ioctl(fd, USBDEVFS_IOCTL, &request) >= 0 || errno == ENODATA;
}

int failed(const char* step) {
  std::printf("failed %s %s\n", step, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: usbfs_claim /dev/bus/usb/BBB/DDD\n", stderr);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // SIGTERM is taken by sigwait below, not by its default action.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);

  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) return failed("open");
  if (!interfaceIoctl(fd, USBDEVFS_DISCONNECT)) return failed("disconnect");
  unsigned int interface = 0;
  if (::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) < 0) return failed("claim");
  std::printf("claimed\n");

  int signal = 0;
  sigwait(&term, &signal);
  if (::ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface) < 0) return failed("release");
  if (!interfaceIoctl(fd, USBDEVFS_CONNECT)) return failed("connect");
  std::printf("released\n");
  ::close(fd);
  return 0;
}
