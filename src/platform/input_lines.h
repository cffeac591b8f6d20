#pragma once

#include <functional>
#include <string>
#include <string_view>

// Standard input as lines of UTF-8 text, such as a barcode scanner types
// them (it is a keyboard to the computer): on Windows a console's keys come
// as its wide characters, so that a label reads the same on both systems.

// Cuts bytes into lines at LF (a CR before it, or alone, ends a line too),
// each without its line end; what follows the last line end waits for more.
class LineSplitter {
public:
  void add(std::string_view bytes, const std::function<void(std::string_view)>& line);

private:
  std::string pending_;
  bool afterCR_ = false;
};

// Reads standard input until its end, or until it fails, calling `line`
// with each line. Blocks: it is for a thread of its own.
void readInputLines(const std::function<void(std::string_view)>& line);
