#include "discovery/instance_id.h"

#include <optional>

#include "base/utf8.h"

// The two rules are small regular expressions; they are matched by hand so
// that "." counts characters (UTF-8 sequences) as the rules mean, and so that
// no regex engine is needed on either platform.
//
//   USB:     VID_(....)&PID_(....)(\\(\w+)$)?
//   FTDIBUS: VID_(....)\+PID_(....)(\+(\w+))?
//
// The first position where the fixed part matches wins; the serial-number
// group is optional and never makes a match fail.

namespace {

struct Match {
  std::string_view VendorID;
  std::string_view ProductID;
  std::string_view SerialNumber;
};

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length in bytes of four "." at `text`, or nothing when the text ends first
// or one of the characters is a line feed.
std::optional<size_t> fourCharacters(std::string_view text) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= text.size() || text[at] == '\n') return std::nullopt;
    at += utf8::decode(text.substr(at)).Length;
  }
  return at;
}

size_t wordRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && isWordByte(text[n])) ++n;
  return n;
}

// Tries the fixed part "VID_(....)<sep>PID_(....)" at `text`; on success
// returns the match and leaves `rest` at the byte after the product ID.
std::optional<Match> matchIDs(std::string_view text, std::string_view separator, std::string_view& rest) {
  if (!text.starts_with("VID_")) return std::nullopt;
  text.remove_prefix(4);
  auto vid = fourCharacters(text);
  if (!vid) return std::nullopt;
  Match m;
  m.VendorID = text.substr(0, *vid);
  text.remove_prefix(*vid);
  if (!text.starts_with(separator) || !text.substr(separator.size()).starts_with("PID_")) return std::nullopt;
  text.remove_prefix(separator.size() + 4);
  auto pid = fourCharacters(text);
  if (!pid) return std::nullopt;
  m.ProductID = text.substr(0, *pid);
  rest = text.substr(*pid);
  return m;
}

std::optional<Match> matchUSB(std::string_view id) {
  for (size_t i = 0; i < id.size(); ++i) {
    std::string_view rest;
    auto m = matchIDs(id.substr(i), "&", rest);
    if (!m) continue;
    // (\\(\w+)$)? : a backslash and word characters up to the very end.
    if (rest.size() > 1 && rest[0] == '\\' && wordRun(rest.substr(1)) == rest.size() - 1)
      m->SerialNumber = rest.substr(1);
    return m;
  }
  return std::nullopt;
}

std::optional<Match> matchFTDI(std::string_view id) {
  for (size_t i = 0; i < id.size(); ++i) {
    std::string_view rest;
    auto m = matchIDs(id.substr(i), "+", rest);
    if (!m) continue;
    // (\+(\w+))? : a plus sign and the word characters after it.
    if (rest.size() > 1 && rest[0] == '+') m->SerialNumber = rest.substr(1, wordRun(rest.substr(1)));
    return m;
  }
  return std::nullopt;
}

}  // namespace

void parseInstanceID(std::string_view instanceID, SerialPortInfo& info) {
  info.IsUSB = false;
  info.VendorID.clear();
  info.ProductID.clear();
  info.SerialNumber.clear();

  std::optional<Match> m;
  if (instanceID.starts_with("USB")) {
    m = matchUSB(instanceID);
  } else if (instanceID.starts_with("FTDIBUS")) {
    m = matchFTDI(instanceID);
  }
  if (!m) return;
  info.IsUSB = true;
  info.VendorID = m->VendorID;
  info.ProductID = m->ProductID;
  info.SerialNumber = m->SerialNumber;
}

void takeParentSerialNumber(std::string_view parentInstanceID, SerialPortInfo& info) {
  if (!info.IsUSB || !info.SerialNumber.empty()) return;
  SerialPortInfo parent;
  parseInstanceID(parentInstanceID, parent);
  if (parent.IsUSB && parent.VendorID == info.VendorID && parent.ProductID == info.ProductID)
    info.SerialNumber = parent.SerialNumber;
}
