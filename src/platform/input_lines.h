#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Standard input as lines of UTF-8 text, such as a barcode scanner types
// them (it is a keyboard to the computer): on Windows a console's keys come
// as its wide characters, so that a label reads the same on both systems.

// The longest line kept. A scanner set to end its labels with no line end
// (a tab, or nothing), or input that has none (/dev/zero), would otherwise
// grow one line without bound.
inline constexpr size_t maxInputLine = 1024;

// Cuts bytes into lines at LF (a CR before it, or alone, ends a line too),
// each without its line end; what follows the last line end waits for more.
// A line that grows past maxInputLine is told to `tooLong` once, as it
// does, and is dropped up to its end rather than cut: a part of it is no
// line that was typed.
class LineSplitter {
public:
  void add(std::string_view bytes, const std::function<void(std::string_view)>& line,
           const std::function<void()>& tooLong);

private:
  std::string pending_;
  bool afterCR_ = false;
  bool dropping_ = false;
};

// Reads standard input until its end, or until it fails, calling `line`
// with each line and `tooLong` for each line dropped as LineSplitter drops
// it. Blocks: it is for a thread of its own.
void readInputLines(const std::function<void(std::string_view)>& line, const std::function<void()>& tooLong);
