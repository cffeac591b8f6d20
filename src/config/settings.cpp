/*
 * Matches written key parts to a record's fields, and writes key paths and enumeration texts for
 * messages. Matching tries the part as written before folding its case; the path writer keeps the
 * spelling it is given and quotes where needed. The functions share no state.
 */
#include "config/settings.h"

#include <algorithm>

#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"

std::string lowerCaseKey(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (size_t i = 0; i < part.size();) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(part.substr(i));
    // Only one byte is skipped, so decoding resumes right after it: FF followed by "A" gives FF
    // and "a".
    if (d.Result != utf8::Status::Valid) {
      out += part[i];
      ++i;
      continue;
    }
    // The lower-case form may take fewer bytes than the original, as U+212A (three bytes) becomes
    // "k", so `i` moves by the length read, not written.
    utf8::append(out, unicode::toLowerSimple(d.CodePoint));
    i += d.Length;
  }
  return out;
}

// Only the part is folded, not the field's key, so a key holding capitals would match by exact
// spelling alone.
const Field* matchField(const RecordType& type, std::string_view part) {
  for (const Field& f : type.Fields)
    if (f.Key == part) return &f;
  const std::string lower = lowerCaseKey(part);
  for (const Field& f : type.Fields)
    if (f.Key == lower) return &f;
  return nullptr;
}

namespace {

bool isBareKey(std::string_view part) {
  // `all_of` is true for an empty range, so the empty part is excluded first and ends up as "".
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

void appendKeyPath(std::string& out, std::span<const std::string_view> parts) {
  for (const std::string_view part : parts) {
    // Text already in `out` counts as the path's beginning: "wifi" plus the part "ssid" gives
    // "wifi.ssid".
    if (!out.empty()) out += '.';
    if (isBareKey(part)) {
      out += part;
      continue;
    }
    out += '"';
    for (const char c : part) {
      // Where `char` is signed, bytes from 0x80 up would be negative and pass for control
      // characters.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20 || byte == 0x7F) {
        // Upper case, as the report has always written them, unlike the
        // log's JSON escapes: users and scripts match on these texts.
        out += "\\u00";
        appendHex(out, byte, 2, HexCase::Upper);
      } else {
        out += c;
      }
    }
    out += '"';
  }
}

// The comparison is exact, so "EN" is not accepted for "en".
bool isEnumerationText(const Field& field, std::string_view text) {
  const auto texts = field.EnumerationTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::string enumerationTextList(const Field& field) {
  std::string list;
  for (const std::string_view text : field.EnumerationTexts()) {
    if (!list.empty()) list += ", ";
    list += text;
  }
  return list;
}
