#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The labels that a barcode scanner types (it is a keyboard to the
// computer: each label a line on standard input), each waiting for the
// next device that arrives.
class LabelScanner {
public:
  // What a label is to the lot: none of its units, or one whose issue may
  // be held (a reason to tell; `Final` when scanning again changes nothing;
  // `Attempts`, the unit's attempts when the hold was told).
  // A line that is no label is quoted only where it may be (`Quotable`): a
  // wrong code scanned, such as a unit's Wi-Fi code, may hold a secret.
  struct Verdict {
    bool Known = true;
    std::string Hold;
    bool Final = false;
    unsigned Attempts = 0;
    bool Quotable = true;
  };
  using Check = std::function<Verdict(std::string_view label)>;

  // A label that waits for a device. A unit on hold waits once its hold
  // was told and its label scanned again at once: `Confirmed` is then its
  // attempts as the hold told them, and a hold that changed since (another
  // station issued it meanwhile) is told anew.
  struct Label {
    std::string Text;
    std::optional<unsigned> Confirmed;
    std::optional<unsigned> HoldTold;  // the attempts of the hold told for this scan
    bool operator==(const Label&) const = default;
  };

  // `check` tells what a label is to the lot `lotName`; empty, any label
  // will do (the station then only records it).
  LabelScanner(Check check, std::string lotName);
  // Stops the reading thread's calls, as stop() does.
  ~LabelScanner();

  // A line that the scanner typed. A label of the lot waits for the next
  // device, in place of any that waited (a warning names both); one that is
  // not of the lot is warned of, and nothing waits then. A unit on hold is
  // told why; scanned again at once, it waits as any other.
  void scanned(std::string_view line);
  // A line too long to be a label, dropped as it was typed: like a label
  // that is not of the lot, it is warned of and nothing waits then.
  void scannedTooLong();

  // The label that waits, taken by the device that arrives now.
  std::optional<Label> take();
  // The label that waits, left waiting.
  std::optional<std::string> waiting() const;

  // Reads standard input on a thread of its own, for as long as the
  // program runs; `changed` is told of each scan.
  void start(std::function<void()> changed = nullptr);
  // From now on the reading thread calls nothing, neither this scanner nor
  // `changed`: what they use may go. Waits for a call under way.
  void stop();

private:
  struct Reader;

  Check check_;
  std::string lotName_;
  mutable std::mutex mutex_;
  std::optional<Label> waiting_;
  std::shared_ptr<Reader> reader_;
};
