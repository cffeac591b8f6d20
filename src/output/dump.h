#pragma once

#include <string>
#include <string_view>

#include "config/controller.h"
#include "platform/streams.h"

// The configuration dump: a typed, indented text image of the record tree,
// shown to the user once before anything is sent.
//
//   (*Controller)(0x55d1c0a4f2c0)({
//    ServerURL: (string) (len=19) "https://example.org",
//    ...
//   })
//
// Secrets are masked first. Texts are quoted and carry their length in bytes;
// enumerations show their text form; an optional record shows its address and
// body, or "<absent>". The addresses only tell records apart and differ from
// run to run.

// Writes the dump of the masked copy of `config` to `out` in one write.
void dumpConfig(const Controller& config, OutputStream& out);

// The text that dumpConfig writes.
std::string configDumpText(const Controller& config);

// Appends `text` in double quotes, read as UTF-8: printable characters as
// they are, the rest as escapes (\n, \x1b, \u00a0, \U000e0001), and
// each byte that begins no valid sequence as \x and its value.
void appendQuoted(std::string& out, std::string_view text);
