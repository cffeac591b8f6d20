#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The labels that a barcode scanner types (it is a keyboard to the
// computer: each label a line on standard input), each waiting for the
// next device that arrives.
class LabelScanner {
public:
  // `known` tells whether a label names a unit of the lot `lotName`; empty,
  // any label does (the station then only records it).
  LabelScanner(std::function<bool(std::string_view)> known, std::string lotName)
      : known_(std::move(known)), lotName_(std::move(lotName)) {}

  // A line that the scanner typed. A label of the lot waits for the next
  // device, in place of any that waited (a warning names both); one that is
  // not of the lot is warned of, and nothing waits then.
  void scanned(std::string_view line);

  // The label that waits, taken by the device that arrives now.
  std::optional<std::string> take();
  // The label that waits, left waiting.
  std::optional<std::string> waiting() const;

  // Reads standard input on a thread of its own, for as long as the
  // program runs; `changed` is told of each scan.
  void start(std::function<void()> changed = nullptr);

private:
  std::function<bool(std::string_view)> known_;
  std::string lotName_;
  mutable std::mutex mutex_;
  std::optional<std::string> waiting_;
  std::function<void()> changed_;
};
