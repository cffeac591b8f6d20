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

SecretMask::SecretMask(const Controller& config) : SecretMask(config, config) {}

SecretMask::SecretMask(const Controller& config, const Controller& unit) {
  std::vector<std::string_view> secrets;
  gatherSecrets(controllerType, &config, secrets);
  if (&unit != &config) gatherSecrets(controllerType, &unit, secrets);
  const auto add = [this](std::string text, std::string_view replacement) {
    for (const Pattern& p : patterns_)
      if (p.Text == text) return;
    longest_ = std::max(longest_, text.size());
    patterns_.push_back({std::move(text), replacement});
  };
  const auto addSecret = [&](std::string_view secret) {
    if (secret.size() >= minFreeSecret) {
      add(std::string(secret), "***");
      add(escaped(secret), "***");
    } else {
      add('"' + escaped(secret) + '"', "\"***\"");
      add('"' + std::string(secret) + '"', "\"***\"");
    }
  };
  for (std::string_view secret : secrets) {
    addSecret(secret);
    // A device that echoes a secret with a line end in it, decoded, gives it
    // back as several lines: each of its lines is a secret of its own, so
    // that no line shows a part of it and none has to wait for the next.
    if (secret.find_first_of("\r\n") == std::string_view::npos) continue;
    for (size_t at = 0; at < secret.size();) {
      const size_t end = std::min(secret.find_first_of("\r\n", at), secret.size());
      if (end > at) addSecret(secret.substr(at, end - at));
      at = end + 1;
    }
  }
}

bool SecretMask::holdsSecret(std::string_view text) const {
  if (empty()) return false;
  // A short secret counts where the whole text is that secret.
  const std::string quoted = '"' + std::string(text) + '"';
  return apply(text) != text || apply(quoted) != quoted;
}

std::string SecretMask::apply(std::string_view text) const {
  if (empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  applySettled(text, out, true);
  return out;
}

size_t SecretMask::cutPoint(std::string_view text) const {
  size_t cut = text.size();
  for (const Pattern& p : patterns_) {
    for (size_t k = std::min(p.Text.size() - 1, text.size()); k > 0; --k) {
      if (text.ends_with(std::string_view(p.Text).substr(0, k))) {
        cut = std::min(cut, text.size() - k);
        break;
      }
    }
  }
  // A whole secret that the cut would part goes before it, masked whole.
  for (bool moved = true; moved;) {
    moved = false;
    for (const Pattern& p : patterns_) {
      const size_t from = cut > p.Text.size() ? cut - p.Text.size() + 1 : 0;
      for (size_t at = text.find(p.Text, from); at != std::string_view::npos && at < cut;
           at = text.find(p.Text, at + 1)) {
        if (at + p.Text.size() > cut) {
          cut = at + p.Text.size();
          moved = true;
        }
      }
    }
  }
  return cut;
}

std::string SecretMask::applyCut(std::string_view text) const { return apply(text.substr(0, cutPoint(text))); }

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

void MaskedText::cut(std::string_view bytes, std::string& out) {
  held_.append(bytes);
  const size_t cut = mask_.cutPoint(held_);
  mask_.applySettled(std::string_view(held_).substr(0, cut), out, true);
  held_.erase(0, cut);
}

void MaskedText::finish(std::string_view bytes, std::string& out) {
  held_.append(bytes);
  mask_.applySettled(held_, out, true);
  held_.clear();
}
