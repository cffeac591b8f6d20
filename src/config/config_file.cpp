#include "config/config_file.h"

#include <span>

#include "base/unicode.h"
#include "base/utf8.h"
#include "config/controller_fields.h"
#include "platform/file.h"
#include "toml/toml.h"

namespace {

using toml::ValueKind;

// The record's fields as the file names them are in controller_fields.cpp.
// Type mismatches name a field's type as the dump does; dates and times go
// by their TOML names ("offset date-time", "local date", ...).

// The field within its holder. An optional record is made present on the
// way, whatever comes of the expression that reached it.
void* reach(const Field& field, void* holder) {
  void* member = field.member(holder);
  return field.Kind == FieldKind::OptionalRecord ? field.MakePresent(member) : member;
}

// The word that "unhandled part" messages use for a field that is no record;
// "int" for an enumeration is exact on purpose: users and scripts match on it.
std::string_view kindWord(const Field& field) { return field.Kind == FieldKind::Text ? "string" : "int"; }

// The key part in lower case, character by character, by the Unicode simple
// lower-case mapping.
std::string lowerCase(std::string_view part) {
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
    if (d.Result != utf8::Status::Valid) {
      out += part[i];
      ++i;
      continue;
    }
    utf8::append(out, unicode::toLowerSimple(d.CodePoint));
    i += d.Length;
  }
  return out;
}

// The field that a key part names: by exact key first, then by the part in
// lower case.
const Field* match(const RecordType& type, std::string_view part) {
  for (const Field& f : type.Fields)
    if (f.Key == part) return &f;
  const std::string lower = lowerCase(part);
  for (const Field& f : type.Fields)
    if (f.Key == lower) return &f;
  return nullptr;
}

std::unexpected<Error> mismatch(std::string_view kind, const RecordType& holder, const Field& field) {
  return fail("toml: cannot decode TOML " + std::string(kind) + " into struct field " + std::string(holder.Name) + "." +
              std::string(field.Name) + " of type " + field.typeName());
}

// Enumerations take any value: its text as written, or nothing for arrays
// and inline tables.
void storeEnumeration(const Field& field, void* holder, const toml::Value& value) {
  const bool container = value.Kind == ValueKind::Array || value.Kind == ValueKind::InlineTable;
  field.SetEnumeration(field.member(holder), container ? std::string_view{} : value.Text);
}

// A text field takes a string alone; for any other value, a malformed
// number or date is told before the mismatch.
Status storeText(const Field& field, const RecordType& holderType, void* holder, const toml::Value& value) {
  switch (value.Kind) {
    case ValueKind::String: field.text(holder).assign(value.Text); return {};
    case ValueKind::Boolean: return fail("toml: cannot assign boolean to a string");
    case ValueKind::InlineTable: return fail("toml: cannot store inline table in string");
    case ValueKind::Array: return mismatch("array", holderType, field);
    default: break;
  }
  // The message of a malformed number quotes it, but not a secret's.
  if (auto s = toml::validateValue(value, field.has(Secret) ? toml::Quoting::Masked : toml::Quoting::Text); !s)
    return s;
  if (value.Kind == ValueKind::Float) return fail("toml: float cannot be assigned to string");
  return mismatch(toml::kindName(value.Kind), holderType, field);
}

// Applies the expressions of one document to a record, in strict mode.
class RecordDecoder {
public:
  explicit RecordDecoder(Controller& config) : current_{&controllerType, &config}, root_(current_) {}

  Status apply(const toml::Expression& expression) {
    // Lines under a header that names no field are only parsed.
    if (expression.Kind == toml::ExpressionKind::KeyValue && skip_) return {};
    if (auto s = definitions_.check(expression); !s) return s;
    switch (expression.Kind) {
      case toml::ExpressionKind::Table: return applyHeader(expression.key(), false);
      case toml::ExpressionKind::ArrayTable: return applyHeader(expression.key(), true);
      case toml::ExpressionKind::KeyValue: break;
    }
    if (currentField_) return fail("unhandled kv part: " + std::string(kindWord(*currentField_)));
    return store(current_, expression.key(), expression, expression.value());
  }

  bool anyUnmatched() const { return unmatched_; }
  // Under a header that named no field: the coming key-values are passed over.
  bool skipping() const { return skip_; }

private:
  struct Place {
    const RecordType* Type;
    void* Record;
  };

  Status applyHeader(std::span<const std::string_view> key, bool arrayTable) {
    skip_ = false;
    currentField_ = nullptr;
    Place place = root_;
    for (size_t i = 0; i < key.size(); ++i) {
      const bool last = i + 1 == key.size();
      const Field* field = match(*place.Type, key[i]);
      if (!field) {
        unmatched_ = true;
        skip_ = true;
        return {};
      }
      if (last && arrayTable) return mismatch("array table", *place.Type, *field);
      void* target = reach(*field, place.Record);
      if (field->isRecord()) {
        place = {field->Record, target};
        continue;
      }
      if (!last) return fail("unhandled part: " + std::string(kindWord(*field)));
      // A header may end at a text or enumeration field, as long as no
      // key-value follows it.
      currentField_ = field;
      return {};
    }
    current_ = place;
    return {};
  }

  // Resolves a (dotted) key from a record and stores the value at its end.
  Status store(Place place, std::span<const std::string_view> key, const toml::Expression& expression,
               const toml::Value& value) {
    for (size_t i = 0; i + 1 < key.size(); ++i) {
      const Field* field = match(*place.Type, key[i]);
      if (!field) {
        unmatched_ = true;
        return {};
      }
      if (!field->isRecord()) return fail("unhandled kv part: " + std::string(kindWord(*field)));
      place = {field->Record, reach(*field, place.Record)};
    }
    const Field* field = match(*place.Type, key.back());
    if (!field) {
      unmatched_ = true;
      return {};
    }
    return storeValue(*field, place, expression, value);
  }

  Status storeValue(const Field& field, Place holder, const toml::Expression& expression, const toml::Value& value) {
    switch (field.Kind) {
      case FieldKind::Enumeration: storeEnumeration(field, holder.Record, value); return {};
      case FieldKind::Text: return storeText(field, *holder.Type, holder.Record, value);
      case FieldKind::Record:
      case FieldKind::OptionalRecord: return storeRecord(field, holder, expression, value);
    }
    return {};
  }

  // A record takes an inline table, entry by entry.
  Status storeRecord(const Field& field, Place holder, const toml::Expression& expression, const toml::Value& value) {
    const Place record{field.Record, reach(field, holder.Record)};
    switch (value.Kind) {
      case ValueKind::InlineTable:
        for (const toml::Value* entry = expression.first(value); entry; entry = expression.next(*entry)) {
          if (auto s = store(record, expression.keyOf(entry->Key), expression, *entry); !s) return s;
        }
        return {};
      case ValueKind::String:
      case ValueKind::Array: return mismatch(toml::kindName(value.Kind), *holder.Type, field);
      case ValueKind::Boolean: return fail("toml: cannot assign boolean to a struct");
      default: break;
    }
    if (auto s = toml::validateValue(value); !s) return s;
    if (value.Kind == ValueKind::Float) return fail("toml: float cannot be assigned to struct");
    return mismatch(toml::kindName(value.Kind), *holder.Type, field);
  }

  Place current_;
  const Place root_;
  toml::Definitions definitions_;
  const Field* currentField_ = nullptr;  // a header that ended at a text or enumeration field
  bool skip_ = false;                    // a header named no field
  bool unmatched_ = false;
};

}  // namespace

Expected<Controller> decodeConfig(std::string_view document) {
  Controller config;
  toml::Parser parser(document);
  RecordDecoder decoder(config);
  toml::Expression expression;
  for (;;) {
    // The record takes no array, and key-values passed over are only parsed.
    parser.setRetention(decoder.skipping() ? toml::Retention::Nothing : toml::Retention::InlineTables);
    auto more = parser.next(expression);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto s = decoder.apply(expression); !s) return std::unexpected(s.error());
  }
  if (decoder.anyUnmatched()) return fail("strict mode: fields in the document are missing in the target struct");
  return config;
}

Expected<Controller> loadConfigFromFile(const std::string& filePath) {
  auto text = readWholeFile(filePath, maxConfigFileSize);
  if (!text) return std::unexpected(text.error());
  return decodeConfig(*text);
}
