/*
 * Pins how the four enumerations turn text into numbers and back, and how `maskSecrets` copies a
 * record. Parsing is driven by one table in which each text goes through all four types, so a row
 * shows both the type that knows the text and the fallback of the others. `expectTexts` then ties
 * listing, parsing and formatting together for each type. The masking tests compare the returned
 * copy with the record it was made from.
 */
#include "config/controller.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The numbers are the `Value` expected after parsing `Text`. A type that does not list the text
// expects its fallback, which is 0 except for `WiFi`, where it is 1: "sotavi" gives 0, 1, 1, 0.
struct ParseCase {
  std::string_view Text;
  int64_t Language, Logo, WiFi, Authorization;
};

// Each text parsed into all four enumerations.
const ParseCase parseCases[] = {
    {"en", 0, 0, 1, 0},
    {"es", 1, 0, 1, 0},
    {"ca", 2, 0, 1, 0},
    {"ES", 0, 0, 1, 0},
    {"fr", 0, 0, 1, 0},
    {"pelmar", 0, 0, 1, 0},
    {"sotavi", 0, 1, 1, 0},
    {"Sotavi", 0, 0, 1, 0},
    {"sotavi_quendorlash", 0, 2, 1, 0},
    {"wpa2", 0, 0, 1, 0},
    {"wpa2_eap", 0, 0, 2, 0},
    {"WPA2_EAP", 0, 0, 1, 0},
    {"wpa2 ", 0, 0, 1, 0},
    {"", 0, 0, 1, 0},
    {"none", 0, 0, 1, 0},
    {"None", 0, 0, 1, 0},
    {"abcd", 0, 0, 1, 0},
    {"token", 0, 0, 1, 1},
    {"oauth_password", 0, 0, 1, 2},
    {"oauth", 0, 0, 1, 0},
};

TEST(Enumerations, UnmarshalTextMatchesExactlyAndFallsBack) {
  for (const auto& c : parseCases) {
    SCOPED_TRACE(std::string(c.Text));
    // 9 is expected in no row, so a parse that left `Value` untouched on an unknown text would
    // fail here: the fallback has to be written, not just assumed.
    LanguageType language(9);
    LogoImageType logo(9);
    WiFiType wifi(9);
    AuthorizationType authorization(9);
    language.UnmarshalText(c.Text);
    logo.UnmarshalText(c.Text);
    wifi.UnmarshalText(c.Text);
    authorization.UnmarshalText(c.Text);
    EXPECT_EQ(language.Value, c.Language);
    EXPECT_EQ(logo.Value, c.Logo);
    EXPECT_EQ(wifi.Value, c.WiFi);
    EXPECT_EQ(authorization.Value, c.Authorization);
  }
}

TEST(Enumerations, StringOfUnlistedValuesIsTheDefaultText) {
  // 0 and 1 both read "wpa2", but parsing "wpa2" gives 1, so a 0 does not survive a round trip
  // through text.
  EXPECT_EQ(WiFiType(0).String(), "wpa2");
  EXPECT_EQ(WiFiType(1).String(), "wpa2");
  EXPECT_EQ(WiFiType(2).String(), "wpa2_eap");
  EXPECT_EQ(WiFiType(7).String(), "wpa2");
  EXPECT_EQ(LanguageType(2).String(), "ca");
  EXPECT_EQ(LanguageType(3).String(), "en");
  EXPECT_EQ(LanguageType(-1).String(), "en");
  EXPECT_EQ(LogoImageType(2).String(), "sotavi_quendorlash");
  EXPECT_EQ(LogoImageType(3).String(), "pelmar");
  EXPECT_EQ(AuthorizationType(2).String(), "oauth_password");
  EXPECT_EQ(AuthorizationType(3).String(), "none");
  // `MarshalText` returns a result that may hold no text, so the assertion must come before the
  // dereference.
  auto text = AuthorizationType(1).MarshalText();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "token");
}

// The texts that messages list: every text the table has, once, in its
// order, each reading back as itself, the default first.
template <class E>
void expectTexts(std::initializer_list<std::string_view> expected) {
  // The four types share this body; the trace tells which one failed.
  SCOPED_TRACE(std::string(E::TypeName));
  const auto texts = E::Texts();
  EXPECT_EQ(std::vector<std::string_view>(texts.begin(), texts.end()), std::vector<std::string_view>(expected));
  for (const std::string_view text : texts) {
    E e;
    e.UnmarshalText(text);
    EXPECT_EQ(e.String(), text);
  }
  // A number outside the table reads as the default, which must be the first text listed.
  EXPECT_EQ(E(-5).String(), texts.front());
}

TEST(Enumerations, ListTheirTextsInTableOrder) {
  expectTexts<LanguageType>({"en", "es", "ca"});
  expectTexts<LogoImageType>({"pelmar", "sotavi", "sotavi_quendorlash"});
  expectTexts<WiFiType>({"wpa2", "wpa2_eap"});
  expectTexts<AuthorizationType>({"none", "token", "oauth_password"});
}

TEST(MaskSecrets, MasksNonEmptySecretsOnly) {
  Controller c;
  c.ServerURL = "https://example.test";
  c.WiFi.SSID = "lab";
  c.WiFi.Password = "hunter2";
  c.WiFi.EapUsername = "user";
  // The optional records must be given a value before their members can be set. `Password` here
  // and `Token` below stay empty, for the checks that an empty secret is not turned into "***".
  c.Authorization.OAuthPassword = OAuthPasswordConfig{};
  c.Authorization.OAuthPassword->ClientSecret = "s";
  c.Authorization.OAuthPassword->Username = "installer";
  c.Authorization.Token = TokenConfig{};

  Controller m = maskSecrets(c);
  EXPECT_EQ(m.WiFi.Password, "***");
  EXPECT_EQ(m.WiFi.EapPassword, "");
  EXPECT_EQ(m.Authorization.OAuthPassword->ClientSecret, "***");
  EXPECT_EQ(m.Authorization.OAuthPassword->Password, "");
  // A record that is present with an empty secret stays present; the assertion also guards the
  // dereference that follows.
  ASSERT_TRUE(m.Authorization.Token);
  EXPECT_EQ(m.Authorization.Token->Token, "");
  EXPECT_EQ(m.ServerURL, c.ServerURL);
  EXPECT_EQ(m.WiFi.SSID, "lab");
  EXPECT_EQ(m.WiFi.EapUsername, "user");
  EXPECT_EQ(m.Authorization.OAuthPassword->Username, "installer");
  EXPECT_EQ(c.WiFi.Password, "hunter2") << "the given record is not changed";
}

TEST(MaskSecrets, RecordWithoutSecretsComesBackEqual) {
  // Both optional records are present but hold only empty secrets, so masking has nothing to
  // replace.
  Controller c;
  c.WiFi.SSID = "x";
  c.Authorization.Type.Value = AuthorizationType::None;
  c.Authorization.OAuthPassword = OAuthPasswordConfig{};
  c.Authorization.Token = TokenConfig{};
  EXPECT_EQ(maskSecrets(c), c);
}

}  // namespace
