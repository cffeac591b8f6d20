#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// The configuration record the device is provisioned with. The program does
// not interpret any value: every field goes on to the device as given.
//
// Each enumeration is a signed 64-bit value with a fixed text form. Values
// outside the table read as the table's default text, and texts outside the
// table parse to a fixed value, so neither direction ever fails. Texts()
// lists the table's texts in its order, each once, the default first.

#define PROVISION_ENUM_OPERATIONS(Name)                    \
  static constexpr std::string_view TypeName = #Name;      \
  int64_t Value = 0;                                       \
  constexpr Name() = default;                              \
  constexpr explicit Name(int64_t value) : Value(value) {} \
  static std::span<const std::string_view> Texts();        \
  std::string_view String() const;                         \
  Expected<std::string> MarshalText() const;               \
  void UnmarshalText(std::string_view text);               \
  friend bool operator==(const Name&, const Name&) = default;

struct LanguageType {
  enum : int64_t { English = 0, Spanish = 1, Catalan = 2 };
  PROVISION_ENUM_OPERATIONS(LanguageType)
};

struct LogoImageType {
  enum : int64_t { Pelmar = 0, Sotavi = 1, SotaviQuendorlash = 2 };
  PROVISION_ENUM_OPERATIONS(LogoImageType)
};

// 0, the default, reads "wpa2" like 1; parsing never gives 0.
struct WiFiType {
  enum : int64_t { Unset = 0, WPA2 = 1, WPA2EAP = 2 };
  PROVISION_ENUM_OPERATIONS(WiFiType)
};

struct AuthorizationType {
  enum : int64_t { None = 0, Token = 1, OAuthPassword = 2 };
  PROVISION_ENUM_OPERATIONS(AuthorizationType)
};

#undef PROVISION_ENUM_OPERATIONS

// The fields' keys, names and flags (which are secret, which the message
// leaves out when empty) are in controller_fields.cpp.

struct WiFiConfig {
  std::string SSID;
  std::string Password;
  WiFiType Type;
  std::string Identity;
  std::string EapUsername;
  std::string EapPassword;
  friend bool operator==(const WiFiConfig&, const WiFiConfig&) = default;
};

struct OAuthPasswordConfig {
  std::string TokenURL;
  std::string RefreshURL;
  std::string ClientID;
  std::string ClientSecret;
  std::string GrantType;
  std::string Username;
  std::string Password;
  friend bool operator==(const OAuthPasswordConfig&, const OAuthPasswordConfig&) = default;
};

struct TokenConfig {
  std::string Token;
  friend bool operator==(const TokenConfig&, const TokenConfig&) = default;
};

// Which optional records are present is independent of Type: the device gets
// whatever is present.
struct AuthorizationConfig {
  AuthorizationType Type;
  std::optional<OAuthPasswordConfig> OAuthPassword;
  std::optional<TokenConfig> Token;
  friend bool operator==(const AuthorizationConfig&, const AuthorizationConfig&) = default;
};

struct Controller {
  std::string ServerURL;
  LanguageType Language;
  LogoImageType LogoImage;
  WiFiConfig WiFi;
  AuthorizationConfig Authorization;
  friend bool operator==(const Controller&, const Controller&) = default;
};

// A copy in which every non-empty secret reads "***". Whatever shows or logs
// the record uses such a copy; the device gets the real values.
Controller maskSecrets(const Controller& config);
