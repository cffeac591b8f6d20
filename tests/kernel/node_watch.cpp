// Tells, the moment it happens, when a device node in /dev whose name begins
// with PREFIX is made, removed or has its owner or mode changed, with the
// guest's wall clock, so that the host can time what follows from the
// node's own appearance. With --grant it also plays udev's uaccess: MS
// milliseconds after such a node is made, it gives the node to UID (owner,
// read and write), as the seat's access rights arrive a moment after the
// node.
//
//   node_watch [--grant MS UID] PREFIX
//
// Prints one line per event, each in a single write so that lines from
// several programs on one console do not mix:
//   @node ready REALTIME            the watch is in place
//   @node add NAME REALTIME UID MODE  (the node's owner and octal mode)
//   @node gone|attrib NAME REALTIME
//   @node granted NAME REALTIME     (--grant) the node is the user's now

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

double clockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void report(const char* kind, const std::string& name, const std::string& more = "") {
  char line[256];
  const int n = std::snprintf(line, sizeof line, "@node %s%s%s %.6f%s\n", kind, name.empty() ? "" : " ", name.c_str(),
                              clockSeconds(CLOCK_REALTIME), more.c_str());
  if (n > 0) (void)!::write(STDOUT_FILENO, line, static_cast<size_t>(n));
}

int usage() {
  std::fputs("usage: node_watch [--grant MS UID] PREFIX\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int grantMilliseconds = -1;
  uid_t grantUser = 0;
  int i = 1;
  if (argc > 1 && std::strcmp(argv[1], "--grant") == 0) {
    if (argc < 4) return usage();
    grantMilliseconds = std::atoi(argv[2]);
    grantUser = static_cast<uid_t>(std::atoi(argv[3]));
    i = 4;
  }
  if (argc != i + 1) return usage();
  const std::string prefix = argv[i];

  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
    std::perror("node_watch: inotify");
    return 1;
  }
  report("ready", "");

  // Nodes waiting for their grant, with when it is due (CLOCK_MONOTONIC).
  std::map<std::string, double> pending;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    int timeout = -1;
    const double now = clockSeconds(CLOCK_MONOTONIC);
    for (const auto& [name, due] : pending) {
      const int ms = due <= now ? 0 : static_cast<int>((due - now) * 1000) + 1;
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, timeout) < 0 && errno != EINTR) return 1;

    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second > clockSeconds(CLOCK_MONOTONIC)) {
        ++it;
        continue;
      }
      const std::string path = "/dev/" + it->first;
      if (::chown(path.c_str(), grantUser, static_cast<gid_t>(-1)) == 0 && ::chmod(path.c_str(), 0600) == 0)
        report("granted", it->first);
      it = pending.erase(it);
    }

    for (;;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? e->name : "";
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (e->mask & IN_CREATE) {
          struct stat node {};
          char more[32] = "";
          if (::stat(("/dev/" + name).c_str(), &node) == 0)
            std::snprintf(more, sizeof more, " %u %o", static_cast<unsigned>(node.st_uid), node.st_mode & 07777);
          report("add", name, more);
          if (grantMilliseconds >= 0) pending[name] = clockSeconds(CLOCK_MONOTONIC) + grantMilliseconds / 1000.0;
        } else if (e->mask & IN_DELETE) {
          report("gone", name);
          pending.erase(name);
        } else if (e->mask & IN_ATTRIB) {
          report("attrib", name);
        }
      }
    }
  }
}
