#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"

// Which files readWholeFile reads.
enum class FileTypes : uint8_t {
  // Whatever the name opens: also a device or a pipe, whose reads may wait.
  Any,
  // A regular file alone, after symbolic links. Anything else (a FIFO with
  // no writer, a terminal, a device, a file of the kernel's process file
  // system) could keep a read waiting forever or never end, so it fails as
  // a read with the cause "not a regular file" before any call that could
  // wait; a directory with the system's own text.
  RegularOnly,
};

// Reads the whole file named by `path` (UTF-8), at most `maxBytes` of it. A
// failure wraps the system's error under the step that failed and the name
// as given, so that its message reads "open config.toml: " or
// "read config.toml: " followed by the system's text. A file that holds more
// than `maxBytes` fails as a read, without the rest being read, with a cause
// that names the limit.
Expected<std::string> readWholeFile(const std::string& path, size_t maxBytes, FileTypes accepted = FileTypes::Any);

// The reading and the limit, apart from the system: `readSome` fills the
// start of the buffer it is given and returns the count, 0 at the end of
// the file. `sizeHint` is the size the system reported, 0 when unknown; the
// file may change while it is read, so it only saves regrowing.
Expected<std::string> readBounded(const std::string& path, uint64_t sizeHint, size_t maxBytes,
                                  const std::function<Expected<size_t>(std::span<char>)>& readSome);
