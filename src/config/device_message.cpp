#include "config/device_message.h"

#include "base/hex.h"
#include "base/utf8.h"
#include "config/controller_fields.h"

namespace {

// DEL passes as it is: JSON needs no escape for it.
constexpr utf8::PlainBytes jsonPlain([](unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
});

class ObjectWriter {
public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }

  // Starts a member and returns the buffer to write its value into.
  std::string& member(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;  // keys are lower case and underscores: nothing to escape
    out_ += "\":";
    return out_;
  }
  void text(std::string_view key, std::string_view value) { appendJSONString(member(key), value); }

private:
  std::string& out_;
  bool first_ = true;
};

// A record as an object of its fields in order; an absent optional record,
// and an empty text marked to be left out, make no member.
void writeRecord(std::string& out, const RecordType& type, const void* record) {
  ObjectWriter o(out);
  for (const Field& field : type.Fields) {
    const void* member = field.member(record);
    switch (field.Kind) {
      case FieldKind::Text:
        if (const std::string& text = field.text(record); !text.empty() || !field.has(OmitEmpty))
          o.text(field.Key, text);
        break;
      case FieldKind::Enumeration: o.text(field.Key, field.EnumerationText(member)); break;
      case FieldKind::Record: writeRecord(o.member(field.Key), *field.Record, member); break;
      case FieldKind::OptionalRecord:
        if (const void* present = field.IfPresent(member)) writeRecord(o.member(field.Key), *field.Record, present);
        break;
    }
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out += '"';
  utf8::appendCleaned(
      out, text, jsonPlain,
      [](std::string& out, std::string_view bytes, char32_t c) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\b': out += "\\b"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\f': out += "\\f"; break;
          case '\r': out += "\\r"; break;
          case '<': out += "\\u003c"; break;
          case '>': out += "\\u003e"; break;
          case '&': out += "\\u0026"; break;
          // Line and paragraph separators are line ends to a script that
          // embeds the message.
          case 0x2028: out += "\\u2028"; break;
          case 0x2029: out += "\\u2029"; break;
          default:
            if (c < 0x20) {
              out += "\\u";
              appendHex(out, c, 4);
            } else {
              out.append(bytes);
            }
        }
      },
      // As an escape, like the log's, where the CSV cell writes U+FFFD itself.
      [](std::string& out, unsigned char) { out += "\\ufffd"; });
  out += '"';
}

Expected<std::string> marshalConfigToJSON(const Controller& config) {
  std::string out;
  out.reserve(256);
  writeRecord(out, controllerType, &config);
  return out;
}
