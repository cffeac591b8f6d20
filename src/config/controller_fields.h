#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The shape of the configuration record, told once. For each record, its
// fields in order; for each field, its key (in the file and in the device
// message), its name (in the dump and in error texts), its kind, its flags
// and the way to reach it. The decoder, the device message, the dump and
// maskSecrets all walk these tables, so the tool takes a new field from its
// member in controller.h and one line in controller_fields.cpp. The field
// also needs its row in the README's table of keys and in the technician's
// guide (packaging/README.txt.in), its line in examples/config.toml, its
// place in the fuzz target's own description of the record
// (fuzz/config_fuzzer.cpp: an oracle, so it does not walk these tables) and
// its key in fuzz/toml.dict and fuzz/lot.dict.
//
// Records are reached through untyped pointers, since one walk serves every
// record type; each field's accessors know the member's real type. (Typed
// visitors, one per record, would make the decoder, which keeps its place in
// the record from one expression to the next, hold a variant of every record
// type and recurse through templates where it now loops.)

enum class FieldKind : uint8_t {
  Text,            // std::string
  Enumeration,     // one of the enumeration types, by its text form
  Record,          // a nested record, always present
  OptionalRecord,  // std::optional of a record: absent until named
};

enum FieldFlags : uint8_t {
  NoFlags = 0,
  // Shown and logged as "***" when not empty; the device gets the value.
  Secret = 1,
  // Left out of the device message when empty.
  OmitEmpty = 2,
};

constexpr FieldFlags operator|(FieldFlags a, FieldFlags b) { return static_cast<FieldFlags>(+a | +b); }

struct RecordType;

struct Field {
  std::string_view Key = {};
  std::string_view Name = {};
  FieldKind Kind = FieldKind::Text;
  FieldFlags Flags = NoFlags;
  // The member within its holder, a record of the type that lists the field.
  void* (*Member)(void* holder) = nullptr;
  // Enumerations: the type's name ("LanguageType"), its texts in table
  // order, the text form of a value, and the value that a text gives.
  std::string_view EnumerationName = {};
  std::span<const std::string_view> (*EnumerationTexts)() = nullptr;
  std::string_view (*EnumerationText)(const void* member) = nullptr;
  void (*SetEnumeration)(void* member, std::string_view text) = nullptr;
  // Records: the record's type. Optional ones: the record, made present
  // first; or null when absent.
  const RecordType* Record = nullptr;
  void* (*MakePresent)(void* member) = nullptr;
  const void* (*IfPresent)(const void* member) = nullptr;

  bool has(FieldFlags flag) const { return (Flags & flag) != 0; }
  bool isRecord() const { return Kind == FieldKind::Record || Kind == FieldKind::OptionalRecord; }

  // How the dump and the error texts name the field's type: "string", the
  // enumeration's or the record's name, and a leading * for an optional
  // record.
  std::string typeName() const;

  void* member(void* holder) const { return Member(holder); }
  const void* member(const void* holder) const { return Member(const_cast<void*>(holder)); }
  // The member of a text field.
  const std::string& text(const void* holder) const { return *static_cast<const std::string*>(member(holder)); }
  std::string& text(void* holder) const { return *static_cast<std::string*>(member(holder)); }
};

struct RecordType {
  std::string_view Name = {};
  std::span<const Field> Fields;
};

// The root record, Controller.
extern const RecordType controllerType;
