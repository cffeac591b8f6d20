#include "units/label_scanner.h"

#include <thread>
#include <utility>

#include "base/text.h"
#include "output/log.h"
#include "platform/input_lines.h"

// What the reading thread shares with its scanner: the thread blocks in a
// read that nothing ends, so it may outlive the scanner, and asks here,
// under the lock, whether anyone is still there to call.
struct LabelScanner::Reader {
  std::mutex Mutex;
  LabelScanner* Scanner = nullptr;
  std::function<void()> Changed;
};

LabelScanner::LabelScanner(Check check, std::string lotName) : check_(std::move(check)), lotName_(std::move(lotName)) {}

LabelScanner::~LabelScanner() { stop(); }

void LabelScanner::scanned(std::string_view line) {
  const std::string_view label = trimmedBlanks(line);
  if (label.empty()) return;
  const Verdict verdict = check_ ? check_(label) : Verdict{};
  const std::lock_guard lock(mutex_);
  if (!verdict.Known) {
    waiting_.reset();
    if (verdict.Quotable)
      logWarning().msgf("%s is not a unit of %s: scan the label of a unit of the lot", {label, lotName_});
    else
      logWarning().msg("A scanned line is no unit's label (not shown: it may hold a secret): scan the unit's label");
    return;
  }
  const bool again = waiting_ && waiting_->Text == label;
  if (verdict.Final) {
    logWarning().msg(verdict.Hold);
    waiting_.reset();
    return;
  }
  if (!verdict.Hold.empty()) {
    if (again && waiting_->HoldTold == verdict.Attempts) {
      logInfo().msgf("Scanned %s: plug its device in", {label});
      waiting_ = Label{std::string(label), verdict.Attempts, {}};
    } else {
      logWarning().msg(verdict.Hold);
      waiting_ = Label{std::string(label), {}, verdict.Attempts};
    }
    return;
  }
  if (waiting_ && !again)
    logWarning().msgf("Scanned %s in place of %s, which no device took", {label, waiting_->Text});
  else
    logInfo().msgf("Scanned %s: plug its device in", {label});
  waiting_ = Label{std::string(label), {}, {}};
}

void LabelScanner::scannedTooLong() {
  const std::lock_guard lock(mutex_);
  waiting_.reset();
  logWarning().msgf(
      "A scanned line longer than %s bytes was ignored: set the scanner to end each label with Enter, "
      "then scan the label again",
      {std::to_string(maxInputLine)});
}

std::optional<LabelScanner::Label> LabelScanner::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(waiting_, std::nullopt);
}

std::optional<std::string> LabelScanner::waiting() const {
  const std::lock_guard lock(mutex_);
  if (!waiting_) return std::nullopt;
  return waiting_->Text;
}

void LabelScanner::start(std::function<void()> changed) {
  reader_ = std::make_shared<Reader>();
  reader_->Scanner = this;
  reader_->Changed = std::move(changed);
  std::thread([reader = reader_] {
    // Each call asks, under the lock, whether the scanner is still there.
    const auto told = [&reader](const std::function<void(LabelScanner&)>& tell) {
      const std::lock_guard lock(reader->Mutex);
      if (!reader->Scanner) return;
      tell(*reader->Scanner);
      if (reader->Changed) reader->Changed();
    };
    readInputLines([&](std::string_view line) { told([line](LabelScanner& s) { s.scanned(line); }); },
                   [&] { told([](LabelScanner& s) { s.scannedTooLong(); }); });
    // Started from a service or with its input from a file: every device
    // would be not-scanned from now on, which the operator must hear of.
    const std::lock_guard lock(reader->Mutex);
    if (reader->Scanner)
      logWarning().msg("Standard input ended: no label can be scanned until the station is started again");
  }).detach();
}

void LabelScanner::stop() {
  if (!reader_) return;
  const std::lock_guard lock(reader_->Mutex);
  reader_->Scanner = nullptr;
  reader_->Changed = nullptr;
}
