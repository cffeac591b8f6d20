#include "config/config_file.h"

#include <span>
#include <string>
#include <vector>

#include "config/controller_fields.h"
#include "config/settings.h"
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

Error mismatch(std::string_view kind, const RecordType& holder, const Field& field) {
  return Error("toml: cannot decode TOML " + std::string(kind) + " into struct field " + std::string(holder.Name) +
               "." + std::string(field.Name) + " of type " + field.typeName());
}

// The canonical dotted key of a field, from the root record: "wifi.type".
bool findKey(const RecordType& record, const RecordType& holder, const Field& field, std::string& path) {
  for (const Field& f : record.Fields) {
    if (&record == &holder && &f == &field) {
      path += f.Key;
      return true;
    }
    if (!f.isRecord()) continue;
    const size_t size = path.size();
    path += f.Key;
    path += '.';
    if (findKey(*f.Record, holder, field, path)) return true;
    path.resize(size);
  }
  return false;
}

std::string canonicalKey(const RecordType& holder, const Field& field) {
  std::string path;
  findKey(controllerType, holder, field, path);
  return path;
}

// How a warning shows a value given to an enumeration: its text in quotes
// (for numbers, booleans, dates and times as written), or what it is.
std::string shownValue(const Field& field, const toml::Value& value) {
  if (field.has(Secret)) return "***";
  if (value.Kind == ValueKind::Array) return "an array";
  if (value.Kind == ValueKind::InlineTable) return "an inline table";
  std::string shown(1, '"');
  shown += value.Text;
  shown += '"';
  return shown;
}

// Enumerations take any value: its text as written, or nothing for arrays
// and inline tables. Returns whether the value was one of the texts.
bool storeEnumeration(const Field& field, void* holder, const toml::Value& value) {
  const bool container = value.Kind == ValueKind::Array || value.Kind == ValueKind::InlineTable;
  const std::string_view text = container ? std::string_view{} : value.Text;
  field.SetEnumeration(field.member(holder), text);
  return isEnumerationText(field, text);
}

// A text field takes a string alone; for any other value, a malformed
// number or date is told before the mismatch. Faults are found at the value.
toml::Result<> storeText(const Field& field, const RecordType& holderType, void* holder, const toml::Value& value) {
  switch (value.Kind) {
    case ValueKind::String: field.text(holder).assign(value.Text); return {};
    case ValueKind::Boolean: return toml::failAt(value.Offset, "toml: cannot assign boolean to a string");
    case ValueKind::InlineTable: return toml::failAt(value.Offset, "toml: cannot store inline table in string");
    case ValueKind::Array: return toml::failAt(value.Offset, mismatch("array", holderType, field));
    default: break;
  }
  // The message of a malformed number quotes it, but not a secret's.
  if (auto s = toml::validateValue(value, field.has(Secret) ? toml::Quoting::Masked : toml::Quoting::Text); !s)
    return s;
  if (value.Kind == ValueKind::Float) return toml::failAt(value.Offset, "toml: float cannot be assigned to string");
  return toml::failAt(value.Offset, mismatch(toml::kindName(value.Kind), holderType, field));
}

// A hostile file could hold an enumeration value on every line; the log
// shows this many, then how many more there were.
constexpr size_t maxWarnings = 20;

// An enumeration value that took the default: where it stands, and the
// warning's words after the place.
struct EnumerationDefault {
  uint32_t Offset;
  std::string Text;
};

// The first key or table that named no field, and how many followed it.
// Only the first is kept, so a file of unknown keys costs no memory for them.
struct Unmatched {
  size_t Count = 0;
  uint32_t Offset = 0;
  bool Table = false;
  std::string Path;  // as the file writes it: "wifi.pasword"
};

// Applies the expressions of one document to a record, in strict mode.
class RecordDecoder {
public:
  explicit RecordDecoder(Controller& config) : current_{&controllerType, &config}, root_(current_) {}

  toml::Result<> apply(const toml::Expression& expression) {
    // Lines under a header that names no field are only parsed.
    if (expression.Kind == toml::ExpressionKind::KeyValue && skip_) return {};
    expression_ = &expression;
    if (auto s = definitions_.check(expression); !s) return s;
    switch (expression.Kind) {
      case toml::ExpressionKind::Table: return applyHeader(false);
      case toml::ExpressionKind::ArrayTable: return applyHeader(true);
      case toml::ExpressionKind::KeyValue: break;
    }
    if (currentField_)
      return toml::failAt(expression.Offset, "unhandled kv part: " + std::string(kindWord(*currentField_)));
    return store(current_, expression.Key, expression.value());
  }

  bool anyUnmatched() const { return unmatched_.Count > 0; }
  const Unmatched& unmatched() const { return unmatched_; }
  // Under a header that named no field: the coming key-values are passed over.
  bool skipping() const { return skip_; }
  const std::vector<EnumerationDefault>& defaults() const { return defaults_; }
  size_t moreDefaults() const { return moreDefaults_; }

private:
  struct Place {
    const RecordType* Type;
    void* Record;
  };

  // The first one is remembered with its path; the others are counted.
  void noteUnmatched(uint32_t offset, bool table, std::span<const std::string_view> parts, bool underHeader) {
    if (unmatched_.Count++ > 0) return;
    unmatched_.Offset = offset;
    unmatched_.Table = table;
    if (underHeader) {
      appendKeyPath(unmatched_.Path, header_);
      for (const auto outer : trail_) appendKeyPath(unmatched_.Path, outer);
    }
    appendKeyPath(unmatched_.Path, parts);
  }

  toml::Result<> applyHeader(bool arrayTable) {
    const toml::Expression& e = *expression_;
    const std::span<const std::string_view> key = e.key();
    skip_ = false;
    currentField_ = nullptr;
    header_.clear();
    Place place = root_;
    for (size_t i = 0; i < key.size(); ++i) {
      const bool last = i + 1 == key.size();
      const Field* field = matchField(*place.Type, key[i]);
      if (!field) {
        noteUnmatched(e.Offset, true, key.first(i + 1), false);
        skip_ = true;
        return {};
      }
      if (last && arrayTable) return toml::failAt(e.partOffset(e.Key, i), mismatch("array table", *place.Type, *field));
      void* target = reach(*field, place.Record);
      if (field->isRecord()) {
        place = {field->Record, target};
        continue;
      }
      if (!last) return toml::failAt(e.partOffset(e.Key, i + 1), "unhandled part: " + std::string(kindWord(*field)));
      // A header may end at a text or enumeration field, as long as no
      // key-value follows it.
      currentField_ = field;
      return {};
    }
    current_ = place;
    header_.assign(key.begin(), key.end());
    return {};
  }

  // Resolves a (dotted) key from a record and stores the value at its end.
  toml::Result<> store(Place place, toml::KeyRange keyRange, const toml::Value& value) {
    const toml::Expression& e = *expression_;
    const std::span<const std::string_view> key = e.keyOf(keyRange);
    for (size_t i = 0; i < key.size(); ++i) {
      const Field* field = matchField(*place.Type, key[i]);
      if (!field) {
        noteUnmatched(e.partOffset(keyRange, i), false, key.first(i + 1), true);
        return {};
      }
      if (i + 1 == key.size()) return storeValue(*field, place, key, value);
      if (!field->isRecord())
        return toml::failAt(e.partOffset(keyRange, i + 1), "unhandled kv part: " + std::string(kindWord(*field)));
      place = {field->Record, reach(*field, place.Record)};
    }
    return {};
  }

  toml::Result<> storeValue(const Field& field, Place holder, std::span<const std::string_view> key,
                            const toml::Value& value) {
    switch (field.Kind) {
      case FieldKind::Enumeration:
        if (!storeEnumeration(field, holder.Record, value)) noteDefault(field, holder, value);
        return {};
      case FieldKind::Text: return storeText(field, *holder.Type, holder.Record, value);
      case FieldKind::Record:
      case FieldKind::OptionalRecord: return storeRecord(field, holder, key, value);
    }
    return {};
  }

  void noteDefault(const Field& field, Place holder, const toml::Value& value) {
    if (defaults_.size() == maxWarnings) {
      ++moreDefaults_;
      return;
    }
    defaults_.push_back({value.Offset, canonicalKey(*holder.Type, field) + " " + shownValue(field, value) +
                                           " is not one of " + enumerationTextList(field) + ": using " +
                                           std::string(field.EnumerationText(field.member(holder.Record)))});
  }

  // A record takes an inline table, entry by entry; any other value is a
  // fault at the value.
  toml::Result<> storeRecord(const Field& field, Place holder, std::span<const std::string_view> key,
                             const toml::Value& value) {
    const toml::Expression& e = *expression_;
    const Place record{field.Record, reach(field, holder.Record)};
    switch (value.Kind) {
      case ValueKind::InlineTable: {
        // Unmatched keys inside are named from here.
        trail_.push_back(key);
        toml::Result<> s;
        for (const toml::Value* entry = e.first(value); entry && s; entry = e.next(*entry))
          s = store(record, entry->Key, *entry);
        trail_.pop_back();
        return s;
      }
      case ValueKind::String:
      case ValueKind::Array:
        return toml::failAt(value.Offset, mismatch(toml::kindName(value.Kind), *holder.Type, field));
      case ValueKind::Boolean: return toml::failAt(value.Offset, "toml: cannot assign boolean to a struct");
      default: break;
    }
    if (auto s = toml::validateValue(value); !s) return s;
    if (value.Kind == ValueKind::Float) return toml::failAt(value.Offset, "toml: float cannot be assigned to struct");
    return toml::failAt(value.Offset, mismatch(toml::kindName(value.Kind), *holder.Type, field));
  }

  Place current_;
  const Place root_;
  toml::Definitions definitions_;
  const toml::Expression* expression_ = nullptr;
  const Field* currentField_ = nullptr;  // a header that ended at a text or enumeration field
  bool skip_ = false;                    // a header named no field
  // The current header's path, and the keys of the inline tables being
  // decoded, for naming an unmatched key: views of the parser's texts.
  std::vector<std::string_view> header_;
  std::vector<std::span<const std::string_view>> trail_;
  Unmatched unmatched_;
  std::vector<EnumerationDefault> defaults_;
  size_t moreDefaults_ = 0;
};

const std::string_view bomAdvice = ": save it as UTF-8 without a BOM (in Notepad: Save as, Encoding \"UTF-8\")";

// What the log says of a file that begins with a byte-order mark, or "".
std::string byteOrderMark(std::string_view document, std::string_view name) {
  if (document.starts_with("\xEF\xBB\xBF"))
    return std::string(name) + " begins with a UTF-8 byte-order mark" + std::string(bomAdvice);
  if (document.starts_with("\xFF\xFE") || document.starts_with("\xFE\xFF"))
    return std::string(name) + " is UTF-16 text" + std::string(bomAdvice);
  return {};
}

std::string place(std::string_view name, toml::Position p) {
  return std::string(name) + ", line " + std::to_string(p.Line) + ", column " + std::to_string(p.Column) + ": ";
}

// Decodes the expressions one by one into the decoder's record, up to the
// first fault.
toml::Result<> decodeAll(std::string_view document, RecordDecoder& decoder) {
  toml::Parser parser(document);
  toml::Expression expression;
  for (;;) {
    // The record takes no array, and key-values passed over are only parsed.
    parser.setRetention(decoder.skipping() ? toml::Retention::Nothing : toml::Retention::InlineTables);
    auto more = parser.next(expression);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto s = decoder.apply(expression); !s) return s;
  }
}

// The warnings, and where a failed decoding stopped: at its fault, or, when
// the whole document was read, at the first key that named no field.
void describe(LoadReport& report, std::string_view document, std::string_view name, const RecordDecoder& decoder,
              const toml::Result<>& decoded) {
  toml::PositionFinder positions(document);
  for (const EnumerationDefault& d : decoder.defaults())
    report.Warnings.push_back(std::string(name) + ", line " + std::to_string(positions.at(d.Offset).Line) + ": " +
                              d.Text);
  if (decoder.moreDefaults() > 0)
    report.Warnings.push_back(std::string(name) + ": " + std::to_string(decoder.moreDefaults()) +
                              " more enumeration values are not one of their texts: using their defaults");
  if (decoded && !decoder.anyUnmatched()) return;

  report.Stop = byteOrderMark(document, name);
  if (!report.Stop.empty()) return;
  if (!decoded) {
    report.Stop = place(name, positions.at(decoded.error().Offset)) + "loading stopped here";
    return;
  }
  const Unmatched& unmatched = decoder.unmatched();
  report.Stop = place(name, positions.at(unmatched.Offset)) + (unmatched.Table ? "no table" : "no setting") +
                " is called " + unmatched.Path;
  if (unmatched.Count > 1) report.Stop += " (and " + std::to_string(unmatched.Count - 1) + " more)";
}

}  // namespace

Expected<Controller> decodeConfig(std::string_view document, LoadReport* report, std::string_view name) {
  Controller config;
  RecordDecoder decoder(config);
  const toml::Result<> decoded = decodeAll(document, decoder);
  if (report) describe(*report, document, name, decoder, decoded);
  if (!decoded) return std::unexpected(decoded.error().Cause);
  // Strict mode: a key that named no field fails the load, which goes on to
  // the end all the same so that another fault is told first.
  if (decoder.anyUnmatched()) return fail("strict mode: fields in the document are missing in the target struct");
  return config;
}

Expected<Controller> loadConfigFromFile(const std::string& filePath, LoadReport* report) {
  auto text = readWholeFile(filePath, maxConfigFileSize, FileTypes::RegularOnly);
  if (!text) return std::unexpected(text.error());
  return decodeConfig(*text, report, filePath);
}
