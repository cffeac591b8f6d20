/*
 * Keeps at most one scanned label waiting until a device takes it. The reader thread passes each
 * line to scanned(), which sets, replaces or clears the label under the mutex, and take() empties
 * it under the same mutex.
 */
#include "station/label_scanner.h"

#include <thread>
#include <utility>

#include "output/log.h"
#include "platform/input_lines.h"

namespace {

std::string_view trimmed(std::string_view text) {
  // For "  K-0042\t", begin is 2 and the last kept character is at 7, so 6 characters remain.
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

void LabelScanner::scanned(std::string_view line) {
  const std::string_view label = trimmed(line);
  if (label.empty()) return;
  const std::lock_guard lock(mutex_);
  // known_ runs with the mutex held, so it must not call back into this scanner.
  if (known_ && !known_(label)) {
    waiting_.reset();
    logWarning().msgf("%s is not a unit of %s: scan the label of a unit of the lot", {label, lotName_});
    return;
  }
  if (waiting_ && *waiting_ != label)
    logWarning().msgf("Scanned %s in place of %s, which no device took", {label, *waiting_});
  else
    logInfo().msgf("Scanned %s: plug its device in", {label});
  waiting_ = std::string(label);
}

std::optional<std::string> LabelScanner::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(waiting_, std::nullopt);
}

std::optional<std::string> LabelScanner::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

void LabelScanner::start(std::function<void()> changed) {
  changed_ = std::move(changed);
  std::thread([this] {
    readInputLines([this](std::string_view line) {
      scanned(line);
      // The mutex is free again here, so the callback may call waiting().
      if (changed_) changed_();
    });
    // Started from a service or with its input from a file: every device
    // would be not-scanned from now on, which the operator must hear of.
    logWarning().msg("Standard input ended: no label can be scanned until the station is started again");
  }).detach();
}
