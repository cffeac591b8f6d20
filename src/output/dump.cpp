#include "output/dump.h"

#include <cstdint>

#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "config/controller_fields.h"

namespace {

// "0x" and the location in lower-case hex without leading zeros.
void appendAddress(std::string& out, const void* record) {
  const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
  int width = 1;
  while (width < 16 && (value >> (width * 4)) != 0) ++width;
  out += "0x";
  appendHex(out, value, width);
}

// Printable ASCII but the quote and the backslash, which are escaped.
constexpr utf8::PlainBytes dumpPlain([](unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });

void appendEscape(std::string& out, char letter, uint32_t value, int width) {
  out += '\\';
  out += letter;
  appendHex(out, value, width);
}

// Walks the record tree. Only the current depth is kept; each record opens
// one level deeper than the line that holds it and closes at that line's level.
class DumpWriter {
public:
  explicit DumpWriter(std::string& out) : out_(out) {}

  void root(const RecordType& type, const void* record) {
    out_ += "(*";
    out_ += type.Name;
    out_ += ")(";
    appendAddress(out_, record);
    out_ += ")(";
    body(type, record);
    out_ += ")\n";
  }

private:
  void body(const RecordType& type, const void* record) {
    out_ += "{\n";
    ++depth_;
    for (size_t i = 0; i < type.Fields.size(); ++i) {
      const Field& field = type.Fields[i];
      out_.append(static_cast<size_t>(depth_), ' ');
      out_ += field.Name;
      out_ += ": ";
      value(field, record);
      out_ += i + 1 < type.Fields.size() ? ",\n" : "\n";
    }
    --depth_;
    out_.append(static_cast<size_t>(depth_), ' ');
    out_ += '}';
  }

  void value(const Field& field, const void* record) {
    const void* member = field.member(record);
    switch (field.Kind) {
      case FieldKind::Text: text(field.text(record)); return;
      case FieldKind::Enumeration:
        out_ += '(';
        out_ += field.EnumerationName;
        out_ += ") ";
        out_ += field.EnumerationText(member);
        return;
      case FieldKind::Record:
        out_ += '(';
        out_ += field.Record->Name;
        out_ += ") ";
        body(*field.Record, member);
        return;
      case FieldKind::OptionalRecord:
        out_ += "(*";
        out_ += field.Record->Name;
        out_ += ")(";
        if (const void* present = field.IfPresent(member)) {
          appendAddress(out_, present);
          out_ += ")(";
          body(*field.Record, present);
          out_ += ')';
        } else {
          out_ += "<absent>)";
        }
        return;
    }
  }

  void text(std::string_view value) {
    out_ += "(string) ";
    if (!value.empty()) {
      out_ += "(len=";
      out_ += std::to_string(value.size());
      out_ += ") ";
    }
    appendQuoted(out_, value);
  }

  std::string& out_;
  int depth_ = 0;
};

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  utf8::appendCleaned(
      out, text, dumpPlain,
      [](std::string& out, std::string_view bytes, char32_t c) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\a': out += "\\a"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '\v': out += "\\v"; break;
          default:
            if (c < 0x20 || c == 0x7F)
              appendEscape(out, 'x', c, 2);
            else if (unicode::isPrintable(c))
              out.append(bytes);
            else if (c <= 0xFFFF)
              appendEscape(out, 'u', c, 4);
            else
              appendEscape(out, 'U', c, 8);
        }
      },
      // Unlike the log and the device message, the dump shows what the
      // byte was; a cut sequence is shown byte by byte, like any other
      // stray byte.
      [](std::string& out, unsigned char b) { appendEscape(out, 'x', b, 2); });
  out += '"';
}

std::string configDumpText(const Controller& config) {
  // The addresses shown are those of this copy's records.
  const Controller masked = maskSecrets(config);
  std::string out;
  out.reserve(1024);
  DumpWriter(out).root(controllerType, &masked);
  return out;
}

void dumpConfig(const Controller& config, OutputStream& out) { out.write(configDumpText(config)); }
