/*
 * Describes Controller and the records inside it as constant tables that generic code can walk.
 * The builders text, enumeration, record and optionalRecord take a pointer to member as a template
 * argument and fill a Field with accessors instantiated for that member's type. Tables stand
 * innermost first, because a parent's entry stores the address of its child's RecordType. A walk
 * therefore starts at controllerType and follows Field::Record downwards.
 */
#include "config/controller_fields.h"

#include "config/controller.h"

namespace {

// Splits a pointer-to-member type into its two halves: &TokenConfig::Token gives TokenConfig as
// HolderType and std::string as Type.
template <class>
struct MemberOf;
template <class Holder, class T>
struct MemberOf<T Holder::*> {
  using HolderType = Holder;
  using Type = T;
};

template <auto M>
using MemberType = typename MemberOf<decltype(M)>::Type;

// With M as a template argument, each member gets its own plain function, which is what
// Field::Member can hold. The holder must be the record type that declares the member, since the
// cast is unchecked.
template <auto M>
void* reach(void* holder) {
  return &(static_cast<typename MemberOf<decltype(M)>::HolderType*>(holder)->*M);
}

template <class Enumeration>
std::string_view enumerationText(const void* member) {
  return static_cast<const Enumeration*>(member)->String();
}

// A text outside the table is not reported but stored as the table's fallback: "fr" for Language
// gives 0, English.
template <class Enumeration>
void setEnumeration(void* member, std::string_view text) {
  static_cast<Enumeration*>(member)->UnmarshalText(text);
}

// A record already present keeps its contents; an absent one starts with default values. The
// pointer leads into the optional, so it holds only while that record stays in place.
template <class Record>
void* makePresent(void* member) {
  auto& optional = *static_cast<std::optional<Record>*>(member);
  if (!optional) optional.emplace();
  return &*optional;
}

template <class Record>
const void* ifPresent(const void* member) {
  const auto& optional = *static_cast<const std::optional<Record>*>(member);
  return optional ? &*optional : nullptr;
}

// The assertion protects Field::text, which casts the member to std::string unchecked; a member of
// another type stops the build here.
template <auto M>
constexpr Field text(std::string_view key, std::string_view name, FieldFlags flags = NoFlags) {
  static_assert(std::is_same_v<MemberType<M>, std::string>);
  return {.Key = key, .Name = name, .Kind = FieldKind::Text, .Flags = flags, .Member = reach<M>};
}

template <auto M>
constexpr Field enumeration(std::string_view key, std::string_view name) {
  using E = MemberType<M>;
  return {.Key = key,
          .Name = name,
          .Kind = FieldKind::Enumeration,
          .Member = reach<M>,
          .EnumerationName = E::TypeName,
          .EnumerationTexts = E::Texts,
          .EnumerationText = enumerationText<E>,
          .SetEnumeration = setEnumeration<E>};
}

template <auto M>
constexpr Field record(std::string_view key, std::string_view name, const RecordType& type) {
  return {.Key = key, .Name = name, .Kind = FieldKind::Record, .Member = reach<M>, .Record = &type};
}

// R is the record inside the optional, and type must describe that same record, because a walk
// applies its accessors to what MakePresent and IfPresent return. Only the address of type is
// kept, so it must have static storage.
template <auto M>
constexpr Field optionalRecord(std::string_view key, std::string_view name, const RecordType& type) {
  using R = typename MemberType<M>::value_type;
  return {.Key = key,
          .Name = name,
          .Kind = FieldKind::OptionalRecord,
          .Member = reach<M>,
          .Record = &type,
          .MakePresent = makePresent<R>,
          .IfPresent = ifPresent<R>};
}

constexpr Field tokenFields[] = {
    text<&TokenConfig::Token>("token", "Token", Secret),
};
constexpr RecordType tokenType{"TokenConfig", tokenFields};

constexpr Field oauthPasswordFields[] = {
    text<&OAuthPasswordConfig::TokenURL>("token_url", "TokenURL"),
    text<&OAuthPasswordConfig::RefreshURL>("refresh_url", "RefreshURL"),
    text<&OAuthPasswordConfig::ClientID>("client_id", "ClientID"),
    text<&OAuthPasswordConfig::ClientSecret>("client_secret", "ClientSecret", Secret),
    text<&OAuthPasswordConfig::GrantType>("grant_type", "GrantType"),
    text<&OAuthPasswordConfig::Username>("username", "Username"),
    text<&OAuthPasswordConfig::Password>("password", "Password", Secret),
};
constexpr RecordType oauthPasswordType{"OAuthPasswordConfig", oauthPasswordFields};

constexpr Field authorizationFields[] = {
    enumeration<&AuthorizationConfig::Type>("type", "Type"),
    optionalRecord<&AuthorizationConfig::OAuthPassword>("oauth_password", "OAuthPassword", oauthPasswordType),
    optionalRecord<&AuthorizationConfig::Token>("token", "Token", tokenType),
};
constexpr RecordType authorizationType{"AuthorizationConfig", authorizationFields};

// EapPassword carries both flags, 1 | 2 = 3, so has() is true for each of them.
constexpr Field wifiFields[] = {
    text<&WiFiConfig::SSID>("ssid", "SSID"),
    text<&WiFiConfig::Password>("password", "Password", Secret),
    enumeration<&WiFiConfig::Type>("type", "Type"),
    text<&WiFiConfig::Identity>("identity", "Identity", OmitEmpty),
    text<&WiFiConfig::EapUsername>("eap_username", "EapUsername", OmitEmpty),
    text<&WiFiConfig::EapPassword>("eap_password", "EapPassword", Secret | OmitEmpty),
};
constexpr RecordType wifiType{"WiFiConfig", wifiFields};

constexpr Field controllerFields[] = {
    text<&Controller::ServerURL>("server_url", "ServerURL"),
    enumeration<&Controller::Language>("language", "Language"),
    enumeration<&Controller::LogoImage>("logo_image", "LogoImage"),
    record<&Controller::WiFi>("wifi", "WiFi", wifiType),
    record<&Controller::Authorization>("authorization", "Authorization", authorizationType),
};

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file.
const RecordType controllerType{"Controller", controllerFields};

std::string Field::typeName() const {
  switch (Kind) {
    case FieldKind::Text: return "string";
    case FieldKind::Enumeration: return std::string(EnumerationName);
    case FieldKind::Record: return std::string(Record->Name);
    // Authorization's Token, for example, gives "*TokenConfig".
    case FieldKind::OptionalRecord: {
      std::string name = "*";
      name += Record->Name;
      return name;
    }
  }
  return {};
}
