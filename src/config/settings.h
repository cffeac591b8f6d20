#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/controller_fields.h"

// How config.toml names the settings of the record and which values it
// takes, for every reader of settings (config.toml's loader and the lot
// file), so that a key or a value means the same wherever it is written.

// A key part in the form in which keys are compared: lower case, character
// by character, by the Unicode simple lower-case mapping. Bytes that begin
// no valid UTF-8 sequence stay as they are.
std::string lowerCaseKey(std::string_view part);

// The field of `type` that a key part names: by exact key first, then by the
// part in lower case. Null when none.
const Field* matchField(const RecordType& type, std::string_view part);

// Appends key parts as a dotted path the way config.toml may write it: a part
// that is no bare key goes between double quotes, with escapes.
void appendKeyPath(std::string& out, std::span<const std::string_view> parts);

// Whether `text` is one of an enumeration's texts. Any other text parses to
// a value that reads as the default.
bool isEnumerationText(const Field& field, std::string_view text);

// The enumeration's texts as messages list them: "en, es, ca".
std::string enumerationTextList(const Field& field);
