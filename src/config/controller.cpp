/*
 * Converts the configuration's enumerations between values and texts, and makes the copy of the
 * record whose secrets are hidden. Both jobs run on tables: each enumeration's methods pass its
 * own TextTable to textOf or valueOf, while maskSecrets copies the record and lets maskRecord walk
 * the copy from controllerType down. The caller's record is left unchanged.
 */
#include "config/controller.h"

#include <cstddef>
#include <span>

#include "config/controller_fields.h"

namespace {

// An enumeration's texts, one for each value from `First` on. The first text
// is also the text of every value not in the table; a text not in the table
// parses to `Fallback`.
struct TextTable {
  int64_t First;
  std::span<const std::string_view> Texts;
  int64_t Fallback;
};

constexpr std::string_view languageTexts[] = {"en", "es", "ca"};
constexpr std::string_view logoTexts[] = {"pelmar", "sotavi", "sotavi_quendorlash"};
// 0, the default, reads "wpa2" as 1 does; parsing never gives it.
constexpr std::string_view wifiTexts[] = {"wpa2", "wpa2_eap"};
constexpr std::string_view authorizationTexts[] = {"none", "token", "oauth_password"};

constexpr TextTable languageTable{0, languageTexts, 0};
constexpr TextTable logoTable{0, logoTexts, 0};
constexpr TextTable wifiTable{1, wifiTexts, 1};
constexpr TextTable authorizationTable{0, authorizationTexts, 0};

// A value outside the table takes entry 0, so a table needs at least one text. With wifiTable, 2
// gives index 1, "wpa2_eap", while 0 and 3 both give "wpa2".
std::string_view textOf(const TextTable& table, int64_t value) {
  const bool listed = value >= table.First && value - table.First < static_cast<int64_t>(table.Texts.size());
  return table.Texts[listed ? static_cast<size_t>(value - table.First) : 0];
}

// Exact, case-sensitive comparison.
int64_t valueOf(const TextTable& table, std::string_view text) {
  for (size_t i = 0; i < table.Texts.size(); ++i)
    if (table.Texts[i] == text) return table.First + static_cast<int64_t>(i);
  return table.Fallback;
}

// The accessors cast without checking, so record must point to an object of exactly the type
// described.
void maskRecord(const RecordType& type, void* record) {
  for (const Field& field : type.Fields) {
    void* member = field.member(record);
    switch (field.Kind) {
      case FieldKind::Text:
        if (std::string& text = field.text(record); field.has(Secret) && !text.empty()) text = "***";
        break;
      case FieldKind::Enumeration: break;
      case FieldKind::Record: maskRecord(*field.Record, member); break;
      case FieldKind::OptionalRecord:
        // IfPresent yields a const pointer, so MakePresent supplies the writable one. The test
        // must come first: MakePresent would create an absent record, and the copy would show one
        // that the configuration lacks.
        if (field.IfPresent(member)) maskRecord(*field.Record, field.MakePresent(member));
        break;
    }
  }
}

}  // namespace

#define PROVISION_ENUM_DEFINITIONS(Name, table)                                     \
  std::span<const std::string_view> Name::Texts() { return table.Texts; }           \
  std::string_view Name::String() const { return textOf(table, Value); }            \
  Expected<std::string> Name::MarshalText() const { return std::string(String()); } \
  void Name::UnmarshalText(std::string_view text) { Value = valueOf(table, text); }

PROVISION_ENUM_DEFINITIONS(LanguageType, languageTable)
PROVISION_ENUM_DEFINITIONS(LogoImageType, logoTable)
PROVISION_ENUM_DEFINITIONS(WiFiType, wifiTable)
PROVISION_ENUM_DEFINITIONS(AuthorizationType, authorizationTable)

#undef PROVISION_ENUM_DEFINITIONS

Controller maskSecrets(const Controller& config) {
  Controller masked = config;
  maskRecord(controllerType, &masked);
  return masked;
}
