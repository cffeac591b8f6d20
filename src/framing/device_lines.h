#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framing/line_framer.h"

// Cuts the bytes that a device sends into lines the moment each line ends:
// every CR or LF ends one (CR LF, LF CR and blank lines give no empty ones),
// whatever the reads look like, so that a device that sends "Rebooting\r\n
// Login: " in one read has "Rebooting" out at once. A line that reaches
// maxLineSize is cut there and goes on in the next one. (LineFramer frames
// by the reads instead, as the tool's pass-through relay must.)
class DeviceLines {
public:
  // Called with each line, without its line end; `cut` when its text goes
  // on in the next line. After a cut line, the next one comes even when it
  // is empty, so that the one who takes them knows the text ended.
  using Take = std::function<void(std::string_view line, bool cut)>;

  void add(std::string_view bytes, const Take& take);

  // The line that has begun and not ended.
  std::string_view pending() const { return pending_; }

private:
  void give(std::string_view line, const Take& take);

  std::string pending_;
  bool afterCut_ = false;
};
