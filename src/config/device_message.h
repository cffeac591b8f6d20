#pragma once

#include <string>

#include "base/error.h"
#include "config/controller.h"

// The one message the device receives: the whole record as compact JSON,
// members in field order, every leaf a string, with no terminator. Members
// marked optional are left out when empty or absent. The same record always
// gives the same bytes; the error is there for the caller's guard and is
// never set.
Expected<std::string> marshalConfigToJSON(const Controller& config);

// Appends `text` as a JSON string. Each byte of a broken or cut UTF-8
// sequence becomes \ufffd; <, > and & are escaped so that the message can be
// embedded anywhere, and U+2028/U+2029 so that it is valid JavaScript too.
void appendJSONString(std::string& out, std::string_view text);
