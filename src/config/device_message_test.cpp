/*
 * Pins the exact bytes of the device message and of its string escaping. Most record tests compare
 * the complete JSON, so a change in member order, in what is left out or in an enumeration's text
 * shows up as well as a wrong value. The escape table exercises `appendJSONString` by itself,
 * without a record around it.
 */
#include "config/device_message.h"

#include <gtest/gtest.h>

namespace {

// A failed expectation does not stop the test, so `value_or` lets the caller compare against an
// empty text instead of reading a missing value.
std::string encode(const Controller& c) {
  auto json = marshalConfigToJSON(c);
  EXPECT_TRUE(json.has_value());
  return json.value_or("");
}

// The function appends, so it starts from an empty buffer; the result includes the surrounding
// quotes.
std::string jsonString(std::string_view text) {
  std::string out;
  appendJSONString(out, text);
  return out;
}

// What the device gets from an empty config.toml: the defaults.
TEST(DeviceMessage, DefaultRecord) {
  // Empty `ssid` and `password` are still written, while the empty EAP members and the absent
  // optional records leave no trace.
  EXPECT_EQ(encode(Controller{}),
            R"({"server_url":"","language":"en","logo_image":"pelmar","wifi":{"ssid":"","password":"","type":"wpa2"},)"
            R"("authorization":{"type":"none"}})");
}

TEST(DeviceMessage, WorkedExample) {
  Controller c;
  c.Language.Value = 2;
  c.LogoImage.Value = 1;
  c.WiFi.SSID = "Lab <2> & \"Shop\"";
  c.Authorization.Type.Value = 1;
  // Presence alone decides whether the record is written: with its text empty it still gives
  // "token":{"token":""}.
  c.Authorization.Token = TokenConfig{};
  const std::string expected =
      R"({"server_url":"","language":"ca","logo_image":"sotavi","wifi":{"ssid":"Lab \u003c2\u003e \u0026 \"Shop\"","password":"","type":"wpa2"},"authorization":{"type":"token","token":{"token":""}}})";
  EXPECT_EQ(encode(c), expected);
}

TEST(DeviceMessage, OptionalMembersKeepTheirOrder) {
  Controller c;
  // Only the filled EAP member appears. Both authorization records are written although the type
  // stays "none", because the writer does not consult the type.
  c.WiFi.EapUsername = "u";
  c.WiFi.Type.Value = 2;
  c.Authorization.OAuthPassword = OAuthPasswordConfig{};
  c.Authorization.Token = TokenConfig{"t"};
  EXPECT_EQ(encode(c), R"({"server_url":"","language":"en","logo_image":"pelmar",)"
                       R"("wifi":{"ssid":"","password":"","type":"wpa2_eap","eap_username":"u"},)"
                       R"("authorization":{"type":"none","oauth_password":{"token_url":"","refresh_url":"",)"
                       R"("client_id":"","client_secret":"","grant_type":"","username":"","password":""},)"
                       R"("token":{"token":"t"}}})");
}

TEST(DeviceMessage, AllWiFiMembersWhenFilled) {
  Controller c;
  // The values are positional, so reordering the struct's members would move them to other keys.
  c.WiFi = {"s", "p", WiFiType(2), "i", "u", "e"};
  EXPECT_NE(
      encode(c).find(
          R"("wifi":{"ssid":"s","password":"p","type":"wpa2_eap","identity":"i","eap_username":"u","eap_password":"e"})"),
      std::string::npos);
}

TEST(DeviceMessage, MaskedDisplayFormDiffersOnlyInSecrets) {
  Controller c;
  // The quote in the password shows that the mask replaces the whole value before escaping; the
  // last check finds it escaped in the unmasked message.
  c.WiFi.Password = "pa\"ss";
  c.Authorization.Token = TokenConfig{"abc"};
  EXPECT_EQ(
      encode(maskSecrets(c)),
      R"({"server_url":"","language":"en","logo_image":"pelmar","wifi":{"ssid":"","password":"***","type":"wpa2"},"authorization":{"type":"none","token":{"token":"***"}}})");
  EXPECT_NE(encode(c).find(R"("password":"pa\"ss")"), std::string::npos);
}

struct EscapeCase {
  std::string_view In, Out;
};

const EscapeCase escapeCases[] = {
    {"\t\n", R"("\t\n")"},
    {"\b\f\r", R"("\b\f\r")"},
    {std::string_view("\x1b\x00\x01\x1f", 4), R"("\u001b\u0000\u0001\u001f")"},
    {"\x7f/", "\"\x7f/\""},
    {"a\\b", R"("a\\b")"},
    {"<>&'", R"("\u003c\u003e\u0026'")"},
    {"\xE2\x82", R"("\ufffd\ufffd")"},            // cut at the end
    {"\xE2\x82Z", R"("\ufffd\ufffdZ")"},          // cut before a letter
    {"\xFF\xC0\xAF", R"("\ufffd\ufffd\ufffd")"},  // never valid, overlong
    {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
    {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
    {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
};

TEST(DeviceMessage, StringEscapes) {
  for (const auto& c : escapeCases) {
    // Prints control and broken bytes in readable form in a failure's trace.
    SCOPED_TRACE(testing::PrintToString(std::string(c.In)));
    EXPECT_EQ(jsonString(c.In), c.Out);
  }
}

}  // namespace
