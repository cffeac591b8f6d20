// The decoder that the TOML conformance corpus expects: a document on
// standard input; on success the tagged JSON of the corpus on standard output
// and status 0, otherwise the error on standard error and status 1.

#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "toml/values.h"
#include "toml_tree.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void writeString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Plain char may be signed: a UTF-8 byte would then be negative and pass for a control
    // character in the test below.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(b));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string twoDigits(int v) {
  char s[8];
  std::snprintf(s, sizeof s, "%02d", v);
  return s;
}

// RFC 3339 text of a date, a time or both.
std::string dateTimeText(const toml::DateTime& t) {
  std::string out;
  if (t.HasDate) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.Year, t.Month, t.Day);
    out += date;
  }
  // The separator stands only between a date and a time; either one alone has none.
  if (t.HasDate && t.HasTime) out += 'T';
  if (t.HasTime) {
    out += twoDigits(t.Hour) + ":" + twoDigits(t.Minute) + ":" + twoDigits(t.Second);
    if (t.FractionDigits > 0) {
      char fraction[16];
      // Padding to nine digits keeps the leading zeros, and the cut keeps the precision given:
      // 5000000 ns with three digits becomes ".005". FractionDigits must not exceed nine.
      std::snprintf(fraction, sizeof fraction, "%09d", t.Nanosecond);
      out += '.';
      out.append(fraction, static_cast<size_t>(t.FractionDigits));
    }
  }
  if (t.HasOffset) {
    if (t.OffsetMinutes == 0) {
      out += 'Z';
    } else {
      // The sign is written apart because / and % of a negative number would give negative parts:
      // -330 becomes "-05:30".
      const int m = std::abs(t.OffsetMinutes);
      out += t.OffsetMinutes < 0 ? '-' : '+';
      out += twoDigits(m / 60) + ":" + twoDigits(m % 60);
    }
  }
  return out;
}

// The value is a JSON string whatever its type, so an integer 5 is written as "5" in quotes.
void writeLeaf(std::string& out, std::string_view type, std::string_view value) {
  out += "{\"type\":";
  writeString(out, type);
  out += ",\"value\":";
  writeString(out, value);
  out += '}';
}

// Appends a node and, by recursion, all below it, so the call stack grows with the document's
// nesting.
void writeNode(std::string& out, const toml::Document& doc, const toml::Document::Node& node) {
  using toml::NodeKind;
  switch (node.Kind) {
    case NodeKind::Table: {
      out += '{';
      bool first = true;
      for (const auto* m = doc.first(node); m; m = doc.next(*m)) {
        if (!first) out += ',';
        first = false;
        writeString(out, doc.key(*m));
        out += ':';
        writeNode(out, doc, *m);
      }
      out += '}';
      return;
    }
    case NodeKind::Array: {
      out += '[';
      bool first = true;
      for (const auto* e = doc.first(node); e; e = doc.next(*e)) {
        if (!first) out += ',';
        first = false;
        writeNode(out, doc, *e);
      }
      out += ']';
      return;
    }
    case NodeKind::String: writeLeaf(out, "string", doc.text(node)); return;
    case NodeKind::Boolean: writeLeaf(out, "bool", doc.text(node)); return;
    // The number is parsed and printed anew, so different spellings of one integer give the same
    // text. The result is dereferenced unchecked: the node's text must parse.
    case NodeKind::Integer: writeLeaf(out, "integer", std::to_string(*toml::parseInteger(doc.text(node)))); return;
    case NodeKind::Float: {
      const double v = *toml::parseFloat(doc.text(node));
      // NaN and infinity are spelled out here because printf's spelling of them varies between
      // platforms, and a NaN may come with a sign.
      char text[40];
      if (std::isnan(v)) {
        std::snprintf(text, sizeof text, "nan");
      } else if (std::isinf(v)) {
        std::snprintf(text, sizeof text, v < 0 ? "-inf" : "inf");
      } else {
        // 17 significant digits are enough to read back the same double; 0.1 becomes
        // 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", v);
      }
      writeLeaf(out, "float", text);
      return;
    }
    case NodeKind::OffsetDateTime:
    case NodeKind::LocalDateTime:
    case NodeKind::LocalDate:
    case NodeKind::LocalTime: {
      // The kind is mapped twice, for the parser here and for the output tag below. Both chains
      // end in local time, so a kind added to these cases needs a branch in each.
      const auto kind = node.Kind == NodeKind::OffsetDateTime  ? toml::ValueKind::OffsetDateTime
                        : node.Kind == NodeKind::LocalDateTime ? toml::ValueKind::LocalDateTime
                        : node.Kind == NodeKind::LocalDate     ? toml::ValueKind::LocalDate
                                                               : toml::ValueKind::LocalTime;
      const std::string_view type = node.Kind == NodeKind::OffsetDateTime  ? "datetime"
                                    : node.Kind == NodeKind::LocalDateTime ? "datetime-local"
                                    : node.Kind == NodeKind::LocalDate     ? "date-local"
                                                                           : "time-local";
      writeLeaf(out, type, dateTimeText(*toml::parseDateTime(kind, doc.text(node))));
      return;
    }
  }
}

}  // namespace

int main() {
#ifdef _WIN32
  // In text mode Windows would turn CRLF into LF on input, hiding line endings from the decoder,
  // and LF into CRLF on output.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // Stream buffer iterators skip no whitespace, so the decoder gets each byte of the input.
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto doc = toml::decodeDocument(input);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().message().c_str());
    return 1;
  }
  // The output is gathered whole and written after decoding succeeded, so a rejected document
  // leaves standard output empty.
  std::string out;
  writeNode(out, *doc, doc->root());
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
