#pragma once

#include <string_view>

// How a device's session ended, as its record and its result line say.
enum class DeviceResult {
  Ok,                // it answered (with --expect: a first line that holds the text)
  UnexpectedAnswer,  // its first line does not hold the expected text
  NoAnswer,          // no line within the time it has
  OpenFailed,        // its port could not be opened: nothing was written
  WriteFailed,       // the message did not go out whole
  Stopped,           // the station stopped while it had the message and no answer yet
  NoValues,          // the lot had no unit left for it: nothing was written
  NotScanned,        // no unit's label was scanned for it: nothing was written
  NotIssued,         // its unit could not be issued on the disk: nothing was written
};

// The result's word: "ok", "unexpected-answer", ...
std::string_view resultText(DeviceResult result);
