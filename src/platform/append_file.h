#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "platform/unique_handle.h"

// The system's handle of an open file, whatever the system: a descriptor on
// Linux, a HANDLE on Windows.
struct SystemFileTraits {
  using Handle = intptr_t;
  static Handle none() { return -1; }
  static bool valid(Handle handle) { return handle != -1; }
  static bool close(Handle handle);
};
using SystemFile = UniqueHandle<SystemFileTraits>;

// A file that records are appended to, by this program and perhaps by
// another one at the same time. Each append happens under an exclusive lock
// on the file, as one write at its end, and is on the disk before it
// returns: a process killed at any moment leaves every earlier record whole,
// and two writers never mix their records. An append that fails leaves the
// file as it was before it, so that a short write (a full disk) never runs
// into the next record.
class AppendFile {
public:
  // How the file ends when an append begins.
  struct Ending {
    bool Empty = true;
    bool LineEnded = true;  // its last byte is a line feed (or it is empty)
    uint64_t Size = 0;
  };

  // Asked, with the time waited so far, each time the lock is found held by
  // another program: whether to go on waiting for it.
  using LockWait = std::function<bool(std::chrono::milliseconds waited)>;

  // Makes the file when it is missing.
  static Expected<AppendFile> open(const std::string& path);

  // Appends what `make` gives for the file's ending as it is under the lock.
  // A lock that another program holds is waited for while `wait` says so;
  // then the append fails, naming the holder where the system tells.
  Status append(const std::function<std::string(const Ending&)>& make, const LockWait& wait);

  // On Windows the lock keeps out reads through every other handle, so that
  // a read while another program appends would fail: there a read outside
  // an append of this file takes the lock for its duration, waiting up to
  // 5 s for it (an append holds it for milliseconds) before it fails as
  // locked by another program. flock is advisory: a POSIX read takes none.
  //
  // The file's first `most` bytes, or all of a shorter file.
  Expected<std::string> readStart(size_t most) const;
  // The file's bytes from `from` to `to`: under the lock, in an append's
  // `make`, what other writers appended since.
  Expected<std::string> readRange(uint64_t from, uint64_t to) const;

  // Whether the path still names the file that was opened: false once the
  // file was moved away, removed or replaced, when appends would go where
  // nobody reads them. True when it cannot be told.
  bool atPath() const;

  const std::string& path() const { return path_; }

private:
  AppendFile(SystemFile file, std::string path)
      : file_(std::move(file)), path_(std::move(path)), turns_(std::make_unique<Turns>()) {}

  // The lock belongs to the open file, which every thread of the program
  // shares: they take turns here first.
  struct Turns {
    std::mutex Mutex;
    // The thread whose append holds the lock: on Windows its reads, in
    // `make`, take none of their own.
    std::atomic<std::thread::id> Appending{};
  };

  SystemFile file_;
  std::string path_;
  std::unique_ptr<Turns> turns_;
};

// Why a lock that another program held was given up: the holder's process
// where the system tells, and how long it was waited for.
Error lockHeldError(std::string_view holder, std::chrono::milliseconds waited);
