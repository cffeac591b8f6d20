#include "link/instance_id.h"

#include <optional>

#include "base/utf8.h"

// The two rules are small regular expressions,
//   USB:     VID_(....)&PID_(....)(\\(\w+)$)?
//   FTDIBUS: VID_(....)\+PID_(....)(\+(\w+))?
// matched by hand: a dot is any character but a line feed, \w an ASCII
// letter, digit or underscore, and the leftmost match counts.

namespace {

bool isWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The byte length of `count` characters at the start of `text`, none of
// them a line feed; nothing when the text has fewer such characters.
std::optional<size_t> anyCharacters(std::string_view text, int count) {
  size_t length = 0;
  for (int i = 0; i < count; ++i) {
    if (length >= text.size() || text[length] == '\n') return std::nullopt;
    auto d = utf8::decode(text.substr(length));
    length += d.Result == utf8::Status::Valid ? d.Length : 1;
  }
  return length;
}

struct IDMatch {
  std::string_view VendorID;
  std::string_view ProductID;
  std::string_view Rest;  // what follows the product ID
};

// The leftmost "VID_" four characters, `separator`, "PID_" four characters.
std::optional<IDMatch> findIDs(std::string_view id, std::string_view separator) {
  constexpr std::string_view vid = "VID_", pid = "PID_";
  for (size_t at = id.find(vid); at != std::string_view::npos; at = id.find(vid, at + 1)) {
    std::string_view s = id.substr(at + vid.size());
    auto vendorLength = anyCharacters(s, 4);
    if (!vendorLength) continue;
    IDMatch m;
    m.VendorID = s.substr(0, *vendorLength);
    s.remove_prefix(*vendorLength);
    if (!s.starts_with(separator)) continue;
    s.remove_prefix(separator.size());
    if (!s.starts_with(pid)) continue;
    s.remove_prefix(pid.size());
    auto productLength = anyCharacters(s, 4);
    if (!productLength) continue;
    m.ProductID = s.substr(0, *productLength);
    m.Rest = s.substr(*productLength);
    return m;
  }
  return std::nullopt;
}

size_t wordPrefixLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && isWordByte(s[n])) ++n;
  return n;
}

// USB: a backslash right after the product ID and word characters from
// there to the end of the ID.
std::string_view usbSerial(std::string_view rest) {
  if (!rest.starts_with('\\')) return {};
  rest.remove_prefix(1);
  size_t n = wordPrefixLength(rest);
  return n > 0 && n == rest.size() ? rest : std::string_view{};
}

// FTDI: a plus sign right after the product ID and the word characters
// that follow it, whatever comes after them.
std::string_view ftdiSerial(std::string_view rest) {
  if (!rest.starts_with('+')) return {};
  rest.remove_prefix(1);
  return rest.substr(0, wordPrefixLength(rest));
}

}  // namespace

void parseInstanceID(std::string_view instanceID, SerialPortInfo& info) {
  info.IsUSB = false;
  info.VendorID.clear();
  info.ProductID.clear();
  info.SerialNumber.clear();

  std::optional<IDMatch> m;
  std::string_view serial;
  if (instanceID.starts_with("USB")) {
    m = findIDs(instanceID, "&");
    if (m) serial = usbSerial(m->Rest);
  } else if (instanceID.starts_with("FTDIBUS")) {
    m = findIDs(instanceID, "+");
    if (m) serial = ftdiSerial(m->Rest);
  }
  if (!m) return;
  info.IsUSB = true;
  info.VendorID = m->VendorID;
  info.ProductID = m->ProductID;
  info.SerialNumber = serial;
}
