#include "config/secret_mask.h"

#include <algorithm>

#include "config/controller_fields.h"
#include "config/device_message.h"

namespace {

void gatherSecrets(const RecordType& type, const void* record, std::vector<std::string_view>& secrets) {
  for (const Field& field : type.Fields) {
    const void* member = field.member(record);
    switch (field.Kind) {
      case FieldKind::Text:
        if (field.has(Secret) && !field.text(record).empty()) secrets.push_back(field.text(record));
        break;
      case FieldKind::Enumeration: break;
      case FieldKind::Record: gatherSecrets(*field.Record, member, secrets); break;
      case FieldKind::OptionalRecord:
        if (const void* present = field.IfPresent(member)) gatherSecrets(*field.Record, present, secrets);
        break;
    }
  }
}

// The value as the device message writes it, without the quotes.
std::string escaped(std::string_view value) {
  std::string quoted;
  appendJSONString(quoted, value);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

SecretMask::SecretMask(const Controller& config) {
  std::vector<std::string_view> secrets;
  gatherSecrets(controllerType, &config, secrets);
  const auto add = [this](std::string text, std::string_view replacement) {
    for (const Pattern& p : patterns_)
      if (p.Text == text) return;
    longest_ = std::max(longest_, text.size());
    patterns_.push_back({std::move(text), replacement});
  };
  for (std::string_view secret : secrets) {
    if (secret.size() >= minFreeSecret) {
      add(std::string(secret), "***");
      add(escaped(secret), "***");
    } else {
      add('"' + escaped(secret) + '"', "\"***\"");
      add('"' + std::string(secret) + '"', "\"***\"");
    }
  }
}

std::string SecretMask::apply(std::string_view text) const {
  if (empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  applySettled(text, out, true);
  return out;
}

std::string SecretMask::applyCut(std::string_view text) const {
  size_t cut = text.size();
  for (const Pattern& p : patterns_) {
    for (size_t k = std::min(p.Text.size() - 1, text.size()); k > 0; --k) {
      if (text.ends_with(std::string_view(p.Text).substr(0, k))) {
        cut = std::min(cut, text.size() - k);
        break;
      }
    }
  }
  return apply(text.substr(0, cut));
}

size_t SecretMask::applySettled(std::string_view text, std::string& out, bool final) const {
  if (empty()) {
    out.append(text);
    return text.size();
  }
  // An occurrence that starts before `limit` lies whole within the text;
  // one that starts after it may still be arriving.
  const size_t limit = final ? text.size() : text.size() - std::min(text.size(), longest_ - 1);
  constexpr size_t none = std::string_view::npos;
  std::vector<size_t> next(patterns_.size());
  for (size_t i = 0; i < patterns_.size(); ++i) next[i] = text.find(patterns_[i].Text);

  size_t pos = 0;
  size_t settled = none;
  for (;;) {
    // The earliest occurrence, the longest where several start together.
    size_t best = none;
    for (size_t i = 0; i < patterns_.size(); ++i) {
      if (next[i] == none) continue;
      if (best == none || next[i] < next[best] ||
          (next[i] == next[best] && patterns_[i].Text.size() > patterns_[best].Text.size()))
        best = i;
    }
    if (best == none || next[best] >= limit) break;

    // Occurrences that overlap it are masked with it, as one.
    const size_t start = next[best];
    size_t end = start + patterns_[best].Text.size();
    std::string_view endReplacement = patterns_[best].Replacement;
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t i = 0; i < patterns_.size(); ++i) {
        for (; next[i] != none && next[i] < end; next[i] = text.find(patterns_[i].Text, next[i] + 1)) {
          if (next[i] + patterns_[i].Text.size() > end) {
            end = next[i] + patterns_[i].Text.size();
            endReplacement = patterns_[i].Replacement;
            grew = true;
          }
        }
      }
    }
    if (end > limit) {
      // What overlaps it may not have arrived whole: wait for the rest.
      settled = start;
      break;
    }
    out.append(text.substr(pos, start - pos));
    const std::string_view first = patterns_[best].Replacement;
    if (first.front() == '"') out += '"';
    out += "***";
    if (endReplacement.back() == '"') out += '"';
    pos = end;
  }
  if (settled == none) settled = std::max(pos, limit);
  out.append(text.substr(pos, settled - pos));
  return settled;
}

void MaskedText::feed(std::string_view bytes, std::string& out) {
  if (mask_.empty()) {
    out.append(bytes);
    return;
  }
  held_.append(bytes);
  held_.erase(0, mask_.applySettled(held_, out, false));
}

void MaskedText::finish(std::string_view bytes, std::string& out) {
  held_.append(bytes);
  mask_.applySettled(held_, out, true);
  held_.clear();
}
