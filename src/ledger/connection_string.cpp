#include "ledger/connection_string.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// One `key=value` of a connection string, as spans of it; a value in braces
// keeps its braces, and `}}` inside them stands for one `}`.
struct Attribute {
  std::string_view Key;
  size_t ValueBegin = 0;
  size_t ValueEnd = 0;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<Attribute> attributes(std::string_view text) {
  std::vector<Attribute> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t equals = text.find('=', i);
    const size_t semicolon = text.find(';', i);
    if (equals == std::string_view::npos || semicolon < equals) {
      if (semicolon == std::string_view::npos) break;
      i = semicolon + 1;
      continue;
    }
    Attribute a{trim(text.substr(i, equals - i)), equals + 1, text.size()};
    size_t j = equals + 1;
    while (j < text.size() && text[j] == ' ') ++j;
    if (j < text.size() && text[j] == '{') {
      // To the closing brace, past doubled ones; an unclosed brace runs to
      // the end.
      for (++j; j < text.size(); ++j) {
        if (text[j] != '}') continue;
        if (j + 1 < text.size() && text[j + 1] == '}') {
          ++j;
          continue;
        }
        break;
      }
      const size_t close = std::min(j + 1, text.size());
      const size_t next = text.find(';', close);
      a.ValueEnd = next == std::string_view::npos ? text.size() : next;
    } else {
      a.ValueEnd = semicolon == std::string_view::npos ? text.size() : semicolon;
    }
    out.push_back(a);
    i = a.ValueEnd + 1;
  }
  return out;
}

bool sameKey(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool names(std::string_view text, std::string_view key) {
  return std::ranges::any_of(attributes(text), [&](const Attribute& a) { return sameKey(a.Key, key); });
}

}  // namespace

std::string withLinkSettings(std::string_view connectionString, const Keepalives& keepalives) {
  std::string out(connectionString);
  auto add = [&](std::string_view key, const std::string& value) {
    if (names(connectionString, key)) return;
    if (!out.empty() && out.back() != ';') out += ';';
    out.append(key).append("=").append(value).append(";");
  };
  add("KeepaliveTime", std::to_string(keepalives.Idle.count()));
  add("KeepaliveInterval", std::to_string(keepalives.Interval.count()));
  // The count of probes is libpq's own setting, which the driver hands on.
  // So is the time that sent data may go unacknowledged, where Linux gives
  // a dead link a quarter of an hour of retries: it is the keepalives' time.
  const auto quiet = keepalives.Idle + keepalives.Interval * keepalives.Probes;
  add("pqopt", "{keepalives_count=" + std::to_string(keepalives.Probes) +
                   " tcp_user_timeout=" + std::to_string(std::chrono::milliseconds(quiet).count()) + "}");
  add("CommLog", "0");
  add("Debug", "0");
  return out;
}

namespace {

bool isPassword(const Attribute& a) { return sameKey(a.Key, "pwd") || sameKey(a.Key, "password"); }

// The value that the driver takes: without its braces, and a doubled
// closing brace as one.
std::string unbraced(std::string_view value) {
  value = trim(value);
  if (!value.starts_with('{')) return std::string(value);
  value.remove_prefix(1);
  if (value.ends_with('}')) value.remove_suffix(1);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '}' && i + 1 < value.size() && value[i + 1] == '}') ++i;
  }
  return out;
}

}  // namespace

std::string maskPasswords(std::string_view connectionString) {
  std::string out;
  size_t copied = 0;
  for (const Attribute& a : attributes(connectionString)) {
    if (!isPassword(a)) continue;
    out.append(connectionString.substr(copied, a.ValueBegin - copied));
    out += "***";
    copied = a.ValueEnd;
  }
  out.append(connectionString.substr(copied));
  return out;
}

std::string hidePasswords(std::string_view text, std::string_view connectionString) {
  std::string out(text);
  for (const Attribute& a : attributes(connectionString)) {
    if (!isPassword(a)) continue;
    const std::string password = unbraced(connectionString.substr(a.ValueBegin, a.ValueEnd - a.ValueBegin));
    if (password.empty()) continue;
    for (size_t at = out.find(password); at != std::string::npos; at = out.find(password, at + 3)) {
      out.replace(at, password.size(), "***");
    }
  }
  return out;
}
