/*
 * Finds a marker text in a masked line and returns the word behind it, cut to a character bound
 * and passed through cellText.
 */
#include "station/device_id.h"

#include "records/results_file.h"

std::optional<std::string> deviceIDIn(std::string_view maskedLine, std::string_view after) {
  const size_t at = maskedLine.find(after);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = maskedLine.substr(at + after.size());
  rest = rest.substr(0, rest.find_first_of(" \t"));
  // Characters, not bytes: a UTF-8 sequence's continuation bytes count with
  // its first.
  size_t end = 0;
  for (size_t characters = 0; end < rest.size(); ++end) {
    if ((static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) continue;
    // The 65th character's first byte stops the loop, so the cut falls between characters and not
    // inside one.
    if (++characters > maxDeviceID) break;
  }
  const std::string id = cellText(rest.substr(0, end));
  if (id.empty() || id.find("***") != std::string::npos) return std::nullopt;
  return id;
}
