#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

// A file that records are appended to, by this program and perhaps by
// another one at the same time. Each append happens under an exclusive lock
// on the file, as one write at its end, and is on the disk before it
// returns: a process killed at any moment leaves every earlier record whole,
// and two writers never mix their records.
class AppendFile {
public:
  // How the file ends when an append begins.
  struct Ending {
    bool Empty = true;
    bool LineEnded = true;  // its last byte is a line feed (or it is empty)
  };

  // Opens the file for appending, making it when it is missing.
  static Expected<AppendFile> open(const std::string& path);

  AppendFile(AppendFile&&) noexcept;
  AppendFile& operator=(AppendFile&&) noexcept;
  ~AppendFile();

  // Appends what `make` gives for the file's ending as it is under the lock.
  Status append(const std::function<std::string(const Ending&)>& make);

private:
  struct Handle;
  explicit AppendFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  std::string path_;
};
