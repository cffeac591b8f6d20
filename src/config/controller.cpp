#include "config/controller.h"

#include <array>
#include <utility>

#include "config/controller_fields.h"

namespace {

using TextTable = std::array<std::pair<int64_t, std::string_view>, 3>;

constexpr TextTable languageTexts{{{0, "en"}, {1, "es"}, {2, "ca"}}};
constexpr TextTable logoTexts{{{0, "pelmar"}, {1, "sotavi"}, {2, "sotavi_quendorlash"}}};
constexpr TextTable wifiTexts{{{0, "wpa2"}, {1, "wpa2"}, {2, "wpa2_eap"}}};
constexpr TextTable authorizationTexts{{{0, "none"}, {1, "token"}, {2, "oauth_password"}}};

// The first entry's text is also the text of every value not in the table.
std::string_view textOf(const TextTable& table, int64_t value) {
  for (const auto& [v, text] : table)
    if (v == value) return text;
  return table[0].second;
}

// Exact, case-sensitive comparison; a text not in the table gives `fallback`.
int64_t valueOf(const TextTable& table, std::string_view text, int64_t fallback) {
  for (const auto& [v, t] : table)
    if (t == text && v != 0) return v;
  return fallback;
}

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
        if (field.IfPresent(member)) maskRecord(*field.Record, field.MakePresent(member));
        break;
    }
  }
}

}  // namespace

#define PROVISION_ENUM_DEFINITIONS(Name, table, fallback)                           \
  std::string_view Name::String() const { return textOf(table, Value); }            \
  Expected<std::string> Name::MarshalText() const { return std::string(String()); } \
  void Name::UnmarshalText(std::string_view text) { Value = valueOf(table, text, fallback); }

PROVISION_ENUM_DEFINITIONS(LanguageType, languageTexts, 0)
PROVISION_ENUM_DEFINITIONS(LogoImageType, logoTexts, 0)
PROVISION_ENUM_DEFINITIONS(WiFiType, wifiTexts, 1)
PROVISION_ENUM_DEFINITIONS(AuthorizationType, authorizationTexts, 0)

#undef PROVISION_ENUM_DEFINITIONS

Controller maskSecrets(const Controller& config) {
  Controller masked = config;
  maskRecord(controllerType, &masked);
  return masked;
}
