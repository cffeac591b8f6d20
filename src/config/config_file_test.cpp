/*
 * Feeds small TOML documents to the decoder and compares what comes out: the decoded record, the
 * exact fault message, or the report of warnings and stopping place. Most cases are rows of three
 * tables, and a loop in a test decodes each row into a new record, so rows do not affect one
 * another. Two more tests build large documents to reach the decoder's limits. The tests that read
 * files go through a fixture that moves the process into a temporary folder and back again. The
 * last one loads the example configuration from the source tree.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "testing/temp_folder.h"

using namespace std::literals;

namespace {

// What decodeConfig answers when the document was read to its end without another fault but a key
// or table named no field. The fault table below keeps views of this string, so it has to stay
// above that table: objects of one source file are initialized in the order they are written.
const std::string strictText = "strict mode: fields in the document are missing in the target struct";

// Gives "" when the document loads. No row of the fault table expects an empty message, so a
// document that loads by mistake shows up as a plain difference of texts. No report is asked for,
// so this checks the returned error alone.
std::string faultOf(std::string_view document) {
  auto r = decodeConfig(document);
  return r ? "" : r.error().message();
}

// A document that must load, and what must hold of its record afterwards.
struct LoadCase {
  std::string_view Document;
  // The checks return nothing, which the ASSERT macros need. A failed ASSERT in here leaves this
  // one check, not the test, so the rows after it still run.
  std::function<void(const Controller&)> Check;
};

// Enumerations are compared by number. For language, 0 is the default "en" and 2 is "ca"; for
// wifi.type, 1 is the default "wpa2" and 2 is "wpa2_eap". A number in the file is taken as text,
// not as one of these: "type = 2" matches no text and so gives 1. Each row starts from a default
// record, so a field that its document does not set keeps its default.
const LoadCase loads[] = {
    {"", [](const Controller& c) { EXPECT_EQ(c, Controller{}); }},
    {"# only comments\n\n  \t\n# and blank lines\n", [](const Controller& c) { EXPECT_EQ(c, Controller{}); }},
    {"[authorization]", [](const Controller& c) { EXPECT_EQ(c, Controller{}); }},
    // keys match fields ignoring case
    {"Server_URL = 'u'", [](const Controller& c) { EXPECT_EQ(c.ServerURL, "u"); }},
    {"[WiFi]\nSSID = 'x'\nSsid = 'y'", [](const Controller& c) { EXPECT_EQ(c.WiFi.SSID, "y"); }},
    {"[wifi]\nssid = 'a'\nSSID = 'b'", [](const Controller& c) { EXPECT_EQ(c.WiFi.SSID, "b"); }},
    {"[wifi]\nSSID = 'b'\nssid = 'a'", [](const Controller& c) { EXPECT_EQ(c.WiFi.SSID, "a"); }},
    {"[wifi]\nssid = 'a'\n[WIFI]\nPassword = 'p'",
     [](const Controller& c) {
       // The repeated-table rule goes by the spelling in the file, while fields match ignoring
       // case. So [WIFI] after [wifi] is no duplicate, and it goes on filling the same record: the
       // first header's ssid stays and the password joins it.
       EXPECT_EQ(c.WiFi.SSID, "a");
       EXPECT_EQ(c.WiFi.Password, "p");
     }},
    // simple lower-case mapping: U+0130 gives i, the Kelvin sign gives k
    {"[wifi]\n\"\xC4\xB0"
     "DENTITY\" = 'x'",
     [](const Controller& c) { EXPECT_EQ(c.WiFi.Identity, "x"); }},
    {"[authorization]\n\"to\xE2\x84\xAA"
     "en\" = {}",
     [](const Controller& c) { EXPECT_TRUE(c.Authorization.Token.has_value()); }},
    // every string form
    {"server_url = \"a\\tb\\u00e9\"", [](const Controller& c) { EXPECT_EQ(c.ServerURL, "a\tb\xC3\xA9"); }},
    {"server_url = 'C:\\data'", [](const Controller& c) { EXPECT_EQ(c.ServerURL, "C:\\data"); }},
    {"server_url = '''\nx\ny'''", [](const Controller& c) { EXPECT_EQ(c.ServerURL, "x\ny"); }},
    {"server_url = \"\"\"\\\n  x\"\"\"", [](const Controller& c) { EXPECT_EQ(c.ServerURL, "x"); }},
    {"server_url = \"\\e[1m\"", [](const Controller& c) { EXPECT_EQ(c.ServerURL, "\x1B[1m"); }},
    {"server_url = ''", [](const Controller& c) { EXPECT_EQ(c.ServerURL, ""); }},
    // enumerations take any value
    {"language = 'ca'", [](const Controller& c) { EXPECT_EQ(c.Language.Value, 2); }},
    {"language = 1", [](const Controller& c) { EXPECT_EQ(c.Language.Value, 0); }},
    {"language = 'ES'", [](const Controller& c) { EXPECT_EQ(c.Language.Value, 0); }},
    {"language = ['es']", [](const Controller& c) { EXPECT_EQ(c.Language.Value, 0); }},
    {"language = {es = 1}", [](const Controller& c) { EXPECT_EQ(c.Language.Value, 0); }},
    {"language = 1979-13-45", [](const Controller& c) { EXPECT_EQ(c.Language.Value, 0); }},
    {"language = 1__2", [](const Controller& c) { EXPECT_EQ(c.Language.Value, 0); }},
    {"language = 1.2.3", [](const Controller& c) { EXPECT_EQ(c.Language.Value, 0); }},
    {"logo_image = 'sotavi_quendorlash'", [](const Controller& c) { EXPECT_EQ(c.LogoImage.Value, 2); }},
    {"[wifi]\ntype = 2", [](const Controller& c) { EXPECT_EQ(c.WiFi.Type.Value, 1); }},
    {"[wifi]\ntype = true", [](const Controller& c) { EXPECT_EQ(c.WiFi.Type.Value, 1); }},
    {"[wifi]\ntype = 'wpa2_eap'", [](const Controller& c) { EXPECT_EQ(c.WiFi.Type.Value, 2); }},
    {"[wifi]\ntype = []", [](const Controller& c) { EXPECT_EQ(c.WiFi.Type.Value, 1); }},
    {"authorization.type = 'oauth_password'", [](const Controller& c) { EXPECT_EQ(c.Authorization.Type.Value, 2); }},
    // optional records are present once a header, dotted key or key reaches them
    {"[authorization.token]",
     [](const Controller& c) {
       // An ASSERT, since the next line reads through the optional. The header alone made the
       // record present, with its texts empty.
       ASSERT_TRUE(c.Authorization.Token.has_value());
       EXPECT_EQ(c.Authorization.Token->Token, "");
       // Only the optional records along the header's path are created; the sibling stays absent.
       EXPECT_FALSE(c.Authorization.OAuthPassword.has_value());
     }},
    {"[authorization]\ntoken = {}", [](const Controller& c) { EXPECT_TRUE(c.Authorization.Token.has_value()); }},
    {"authorization.oauth_password.client_id = 'c'",
     [](const Controller& c) {
       // No header names this record: the dotted key creates it while passing through to
       // client_id.
       ASSERT_TRUE(c.Authorization.OAuthPassword.has_value());
       EXPECT_EQ(c.Authorization.OAuthPassword->ClientID, "c");
     }},
    {"[authorization.token.token]",
     [](const Controller& c) {
       // The header goes one step past the record, to the text field inside it. The record is made
       // present on the way, and the text stays empty because a header stores nothing. With a
       // key-value under this header the load would fail.
       ASSERT_TRUE(c.Authorization.Token.has_value());
       EXPECT_EQ(c.Authorization.Token->Token, "");
     }},
    {"[wifi.ssid]", [](const Controller& c) { EXPECT_EQ(c.WiFi.SSID, ""); }},
    {"[wifi]\nssid = 'a'\n[wifi.password]\n[authorization]",
     [](const Controller& c) {
       // [wifi.password] ends at a text field, where a key-value would be a fault. The next header
       // clears that state, and the ssid stored before is untouched.
       EXPECT_EQ(c.WiFi.SSID, "a");
       EXPECT_EQ(c.WiFi.Password, "");
     }},
    // headers, dotted keys and inline tables mixed
    {"wifi = {ssid = 'a', type = 'wpa2_eap', eap_username = 'u'}",
     [](const Controller& c) {
       // One inline table sets three fields, each entry being resolved from the wifi record as a
       // key under [wifi] would be.
       EXPECT_EQ(c.WiFi.SSID, "a");
       EXPECT_EQ(c.WiFi.Type.Value, 2);
       EXPECT_EQ(c.WiFi.EapUsername, "u");
     }},
    {"wifi.ssid = 'a'\nwifi.password = 'p'\n[authorization]\noauth_password = {username = 'u'}\n"
     "token.token = 't'",
     [](const Controller& c) {
       // Dotted keys before any header are resolved from the root record. Those after
       // [authorization] start from that record, so "token.token" there means
       // authorization.token.token.
       EXPECT_EQ(c.WiFi.SSID, "a");
       EXPECT_EQ(c.WiFi.Password, "p");
       ASSERT_TRUE(c.Authorization.OAuthPassword.has_value());
       EXPECT_EQ(c.Authorization.OAuthPassword->Username, "u");
       ASSERT_TRUE(c.Authorization.Token.has_value());
       EXPECT_EQ(c.Authorization.Token->Token, "t");
     }},
    {"authorization = {type = 'token', token = {token = 't'}}",
     [](const Controller& c) {
       // Inline tables nest: the entry "token" is a record itself, so its own table is decoded by
       // the same steps one level down.
       EXPECT_EQ(c.Authorization.Type.Value, 1);
       ASSERT_TRUE(c.Authorization.Token.has_value());
       EXPECT_EQ(c.Authorization.Token->Token, "t");
     }},
    {"[authorization]\ntype = 'token'\n[authorization.oauth_password]\npassword = 'p'\n"
     "[authorization.token]\ntoken = 't'",
     [](const Controller& c) {
       // Each header is resolved from the root, not from the header before it, so
       // [authorization.token] may follow [authorization.oauth_password] and both records end up
       // present.
       EXPECT_EQ(c.Authorization.Type.Value, 1);
       ASSERT_TRUE(c.Authorization.OAuthPassword.has_value());
       EXPECT_EQ(c.Authorization.OAuthPassword->Password, "p");
       ASSERT_TRUE(c.Authorization.Token.has_value());
       EXPECT_EQ(c.Authorization.Token->Token, "t");
     }},
    {"[authorization.oauth_password]\nusername = 'u'\n[authorization]\ntype = 'none'",
     [](const Controller& c) {
       // A sub-table may come before its parent. The later [authorization] is no duplicate, as the
       // first header only implied it, and applying it does not reset the record that is already
       // there.
       ASSERT_TRUE(c.Authorization.OAuthPassword.has_value());
       EXPECT_EQ(c.Authorization.Type.Value, 0);
     }},
    // CR LF line ends
    {"server_url = 'u'\r\n[wifi]\r\nssid = \"\"\"a\r\nb\"\"\"\r\n",
     [](const Controller& c) {
       EXPECT_EQ(c.ServerURL, "u");
       // Between expressions CR LF just ends the line, but inside a multi-line string both bytes
       // belong to the value.
       EXPECT_EQ(c.WiFi.SSID, "a\r\nb");
     }},
};

// Decodes each row's document and hands the record to the row's own check.
TEST(ConfigFile, LoadsValidDocuments) {
  for (const auto& c : loads) {
    // Names the row in any failure below, with line ends and control characters escaped. Without
    // it a failure would only point at the shared loop or lambda.
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    auto r = decodeConfig(c.Document);
    // The check reads the record, so a document that fails to load ends the whole test here and
    // the rows after it are not tried.
    ASSERT_TRUE(r) << r.error().message();
    c.Check(*r);
  }
}

// The same document with either line end must give equal records. This holds because none of its
// strings spans lines: a multi-line string would keep its CR and differ.
TEST(ConfigFile, CRLFLoadsLikeLF) {
  const std::string lf =
      "server_url = 'u'\nlanguage = 'es'\n[wifi]\nssid = 'net'\n[authorization.token]\ntoken = 't'\n";
  std::string crlf;
  // The s suffix makes both branches of the conditional a std::string; a bare literal and a
  // std::string would also convert, but this way the types agree from the start.
  for (const char c : lf) crlf += c == '\n' ? "\r\n"s : std::string(1, c);
  auto a = decodeConfig(lf);
  auto b = decodeConfig(crlf);
  // Both loads are asserted before the comparison reads the records.
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
}

// A document that must fail, with the whole text of its fault.
struct FaultCase {
  // A view built from a plain literal ends at the first zero byte. The UTF-16 row holds zero
  // bytes, so its literal carries the sv suffix, which keeps the full length.
  std::string_view Document;
  std::string_view Message;
};

// Which fault wins follows the order of work: the parser reads an expression, the definition rules
// are checked, and only then is the key matched to a field. So "extra = {a = 1, a = 2}" tells of
// the repeated key though extra names no field. Key-values under an unmatched header return before
// the definition check, so a repeated key there leaves only the strict-mode text. Headers are
// still checked, which is why a second [extra] is told.
const FaultCase faults[] = {
    // keys that name no field
    {"ServerURL = 'x'", strictText},
    {"serverurl = 'x'", strictText},
    {"wifi.extra = 1", strictText},
    {"wifi = {extra = 1}", strictText},
    {"[extra]", strictText},
    {"[[extra]]\na = 1", strictText},
    {"[wifi.extra]\nssid = 1", strictText},
    {"[extra.wifi]", strictText},
    // lines under an unmatched header are parsed, but not tested or validated
    {"[extra]\na = 1\na = 1", strictText},
    {"[extra]\nd = 1979-13-45\nn = 1__2", strictText},
    {"[extra]\n[wifi]\nssid = 'a'", strictText},
    {"[extra]\na = 'x\n", "toml: literal strings cannot have new lines"},
    {"[extra]\n[extra]", "toml: table extra already exists"},
    // every other fault wins over the strict-mode text
    {"extra = {a = 1, a = 2}", "toml: key a is already defined"},
    {"extra = 1\nserver_url = 'a'\n\n\n\n\n\n[wifi]\nssid = \"", "toml: basic string not terminated by \""},
    {"extra = 1\n[wifi]\nssid = 1",
     "toml: cannot decode TOML integer into struct field WiFiConfig.SSID of type string"},
    {"[wifi]\nssid = 1\nextra = 1",
     "toml: cannot decode TOML integer into struct field WiFiConfig.SSID of type string"},
    // the first fault ends decoding; a whole expression is read first
    {"[wifi]\nssid = 1\nssid = ", "toml: cannot decode TOML integer into struct field WiFiConfig.SSID of type string"},
    {"[wifi]\nssid = 12345 x", "toml: expected newline but got U+0078 'x'"},
    {"[wifi]\nssid = 0123", "toml: expected newline but got U+0031 '1'"},
    // after a base prefix only the base's digits belong to the number, for
    // an enumeration too; 0 and an underscore are one malformed number
    {"[wifi]\nssid = 0o8", "toml: expected newline but got U+0038 '8'"},
    {"[wifi]\nssid = 0b102", "toml: expected newline but got U+0032 '2'"},
    {"language = 0o8", "toml: expected newline but got U+0038 '8'"},
    {"language = 0b102", "toml: expected newline but got U+0032 '2'"},
    {"[wifi]\nssid = 0_1", "toml: leading zero not allowed on decimal number"},
    {"wifi = {ssid = 1, ssid = 2}", "toml: key ssid is already defined"},
    // the table of values: text fields; a mismatch names the value's kind
    {"[wifi]\nssid = 12345", "toml: cannot decode TOML integer into struct field WiFiConfig.SSID of type string"},
    {"[wifi]\nssid = 1_", "toml: number cannot end with underscore"},
    {"[wifi]\nssid = +01", "toml: leading zero not allowed on decimal number"},
    {"[wifi]\nssid = 99999999999999999999",
     "toml: couldn't parse decimal number: \"99999999999999999999\": value out of range"},
    {"[wifi]\nssid = true", "toml: cannot assign boolean to a string"},
    {"server_url = 1.5", "toml: float cannot be assigned to string"},
    {"server_url = -inf", "toml: float cannot be assigned to string"},
    {"server_url = nan", "toml: float cannot be assigned to string"},
    {"server_url = 1.5.5", "toml: float can have at most one decimal point"},
    {"server_url = 1e", "toml: unable to parse float: \"1e\": invalid syntax"},
    {"server_url = [1]", "toml: cannot decode TOML array into struct field Controller.ServerURL of type string"},
    {"server_url = ['a']", "toml: cannot decode TOML array into struct field Controller.ServerURL of type string"},
    {"server_url = {a = 1}", "toml: cannot store inline table in string"},
    {"server_url = 1979-05-27",
     "toml: cannot decode TOML local date into struct field Controller.ServerURL of type string"},
    {"server_url = 07:32:00",
     "toml: cannot decode TOML local time into struct field Controller.ServerURL of type string"},
    {"server_url = 1979-05-27 07:32:00",
     "toml: cannot decode TOML local date-time into struct field Controller.ServerURL of type string"},
    {"server_url = 1979-05-27T07:32:00+01:00",
     "toml: cannot decode TOML offset date-time into struct field Controller.ServerURL of type string"},
    {"server_url = 1979-02-30", "toml: impossible date"},
    {"server_url = 1979-05-27T25:00:00Z", "toml: hour cannot be greater 23"},
    {"server_url = 07:32", "toml: times are expected to have the format HH:MM:SS[.NNNNNN]"},
    {"[authorization.token]\ntoken = 1",
     "toml: cannot decode TOML integer into struct field TokenConfig.Token of type string"},
    // records
    {"wifi = 'x'", "toml: cannot decode TOML string into struct field Controller.WiFi of type WiFiConfig"},
    {"wifi = 5", "toml: cannot decode TOML integer into struct field Controller.WiFi of type WiFiConfig"},
    {"wifi = 0x", "toml: couldn't parse hexadecimal number: \"\": invalid syntax"},
    {"wifi = 1.5", "toml: float cannot be assigned to struct"},
    {"wifi = .5", "toml: float cannot start with a dot"},
    {"wifi = true", "toml: cannot assign boolean to a struct"},
    {"wifi = [{ssid = 'a'}]", "toml: cannot decode TOML array into struct field Controller.WiFi of type WiFiConfig"},
    {"wifi = 1979-05-27", "toml: cannot decode TOML local date into struct field Controller.WiFi of type WiFiConfig"},
    {"wifi = 1979-05-27T07:32:00.Z", "toml: need at least one digit after fraction point"},
    {"[authorization]\ntoken = 'x'",
     "toml: cannot decode TOML string into struct field AuthorizationConfig.Token of type *TokenConfig"},
    {"authorization.oauth_password = 1",
     "toml: cannot decode TOML integer into struct field AuthorizationConfig.OAuthPassword of type "
     "*OAuthPasswordConfig"},
    {"authorization = {token = false}", "toml: cannot assign boolean to a struct"},
    // headers of arrays of tables
    {"[[wifi]]", "toml: cannot decode TOML array table into struct field Controller.WiFi of type WiFiConfig"},
    {"[[authorization.token]]",
     "toml: cannot decode TOML array table into struct field AuthorizationConfig.Token of type *TokenConfig"},
    {"[[wifi.ssid]]", "toml: cannot decode TOML array table into struct field WiFiConfig.SSID of type string"},
    {"[[language]]", "toml: cannot decode TOML array table into struct field Controller.Language of type LanguageType"},
    {"[[wifi.ssid.x]]", "unhandled part: string"},
    // headers and keys past a text or enumeration field
    {"[wifi.ssid]\nx = 'a'", "unhandled kv part: string"},
    {"[wifi.ssid]\nextra = 'a'", "unhandled kv part: string"},
    {"[wifi.type]\nx = 1", "unhandled kv part: int"},
    {"[wifi.ssid.x]", "unhandled part: string"},
    {"[language.x]", "unhandled part: int"},
    {"wifi.ssid.x = 1", "unhandled kv part: string"},
    {"language.x = 1", "unhandled kv part: int"},
    {"wifi = {ssid.x = 1}", "unhandled kv part: string"},
    {"wifi = {ssid = {x = 1}}", "toml: cannot store inline table in string"},
    // definition rules
    {"[wifi]\n[wifi]", "toml: table wifi already exists"},
    {"wifi = { ssid = 'a' }\n[wifi]", "toml: key wifi should be a table, not a value"},
    {"[wifi]\nssid = 'a'\nssid = 'b'", "toml: key ssid is already defined"},
    {"wifi.ssid = 'a'\n[wifi]", "toml: table wifi already exists"},
    // syntax, as users meet it
    {"\xEF\xBB\xBFserver_url = 'u'", "toml: invalid character at start of key: \xC3\xAF"},
    {"\xFF\xFEs\0e\0"sv, "toml: invalid character at start of key: \xC3\xBF"},
    {"server_url = 'u'\rlanguage = 'es'", "toml: windows new line should be \\r\\n"},
    {"server_url = \"C:\\data\"", "toml: invalid escaped character U+0064 'd'"},
    {"language = en", "toml: unexpected character 'n' while scanning for a number"},
    {"language = es", "toml: expected newline but got U+0073 's'"},
    {"[wifi]\ntype = wpa2", "toml: incomplete number"},
    {"[authorization]\ntype = token", "toml: expected 'true'"},
    {"[authorization]\ntype = none", "toml: expected 'nan'"},
    {"[wifi]\nssid = My Network", "toml: incomplete number"},
    {"[wifi]\nmy ssid = 'x'", "toml: expected character ="},
};

// The texts are compared whole, so changing the wording of a message means changing its rows here.
TEST(ConfigFile, ReportsTheFirstFault) {
  for (const auto& c : faults) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    // An EXPECT, so one wrong row does not hide the ones after it.
    EXPECT_EQ(faultOf(c.Document), c.Message);
  }
}

// What the log shows beside a load: the warnings for enumeration values that
// took the default, and, when the contents failed, where decoding stopped.
struct ReportCase {
  std::string_view Document;
  // In document order. A row can have warnings and still load, or have warnings and a stop
  // together.
  std::vector<std::string_view> Warnings;
  std::string_view Stop;  // empty: the document loads
};

// A macro rather than a constant, because the rows join it to the literal before it, which works
// only between literals. Its text has to match the advice in config_file.cpp.
#define SAVE_AS_UTF8 ": save it as UTF-8 without a BOM (in Notepad: Save as, Encoding \"UTF-8\")"

// Lines and columns count from 1. In "ssid = 'été' x" the quote is at column 8, the three letters
// at 9 to 11, the closing quote at 12 and the x at 14; counted in bytes it would be 16. An
// unmatched key is placed at the part that failed, so "wifi.extra.x" gives column 6 and the path
// wifi.extra, without the x. An unmatched table is placed at its opening bracket.
const ReportCase reports[] = {
    // syntax: where the parser found the fault
    {"[wifi]\nssid = My Network\n", {}, "config.toml, line 2, column 8: loading stopped here"},
    {"[wifi]\nssid = \"abc", {}, "config.toml, line 2, column 12: loading stopped here"},
    {"server_url = 'u'\rlanguage = 'es'", {}, "config.toml, line 1, column 17: loading stopped here"},
    // columns count characters: "é" is two bytes, a tab one character
    {"[wifi]\nssid = '\xC3\xA9t\xC3\xA9' x\n", {}, "config.toml, line 2, column 14: loading stopped here"},
    {"\"\xE2\x82\xAC\" = 1\n\t\xC3\xA9 = 1", {}, "config.toml, line 2, column 2: loading stopped here"},
    // CR LF ends one line
    {"server_url = 'u'\r\n[wifi]\r\nssid = 1\r\n", {}, "config.toml, line 3, column 8: loading stopped here"},
    {"server_url = 'u'\r\n\r\n[wifi]\r\nssid = 'a\r\n", {}, "config.toml, line 4, column 10: loading stopped here"},
    // the definition rules: the key or table named twice
    {"[wifi]\nssid = 'a'\n  ssid = 'b'\n", {}, "config.toml, line 3, column 3: loading stopped here"},
    {"wifi = {ssid = 'a', ssid = 'b'}", {}, "config.toml, line 1, column 21: loading stopped here"},
    {"[wifi]\n[authorization]\n[ wifi ]", {}, "config.toml, line 3, column 3: loading stopped here"},
    // values that their field cannot take: the value
    {"[wifi]\nssid = 12345\n", {}, "config.toml, line 2, column 8: loading stopped here"},
    {"server_url = 1__2\n", {}, "config.toml, line 1, column 14: loading stopped here"},
    {"server_url = 1979-02-30", {}, "config.toml, line 1, column 14: loading stopped here"},
    {"wifi = {ssid = 'a', password = true}", {}, "config.toml, line 1, column 32: loading stopped here"},
    {"[authorization]\ntoken = 'x'", {}, "config.toml, line 2, column 9: loading stopped here"},
    {"server_url = 'u'\n  wifi = 1.5", {}, "config.toml, line 2, column 10: loading stopped here"},
    {"\n[authorization]\ntoken = true", {}, "config.toml, line 3, column 9: loading stopped here"},
    {"wifi = 1979-05-27", {}, "config.toml, line 1, column 8: loading stopped here"},
    {"wifi = 0x", {}, "config.toml, line 1, column 8: loading stopped here"},
    {"authorization = {token = {token = 1}}", {}, "config.toml, line 1, column 35: loading stopped here"},
    {"wifi = {ssid = {x = 1}}", {}, "config.toml, line 1, column 16: loading stopped here"},
    {"server_url = ['u']", {}, "config.toml, line 1, column 14: loading stopped here"},
    {"[wifi]\npassword = 1e", {}, "config.toml, line 2, column 12: loading stopped here"},
    // keys and headers past a text or enumeration field: the part past it
    {"[wifi.ssid.x]", {}, "config.toml, line 1, column 12: loading stopped here"},
    {"[wifi.ssid]\n  x = 'a'", {}, "config.toml, line 2, column 3: loading stopped here"},
    {"wifi.ssid.x = 1", {}, "config.toml, line 1, column 11: loading stopped here"},
    {"wifi = {ssid.x = 1}", {}, "config.toml, line 1, column 14: loading stopped here"},
    {"[[wifi]]", {}, "config.toml, line 1, column 3: loading stopped here"},
    // keys and tables that name no setting, as the file writes them
    {"[wifi]\nssid = 'x'\npasword = 'y'\n", {}, "config.toml, line 3, column 1: no setting is called wifi.pasword"},
    {"\n[wfi]\nssid = 'x'\n", {}, "config.toml, line 2, column 1: no table is called wfi"},
    {"[[extra]]\na = 1", {}, "config.toml, line 1, column 1: no table is called extra"},
    {"  [authorization.oauth]", {}, "config.toml, line 1, column 3: no table is called authorization.oauth"},
    {"server_url = 'u'\nwifi.extra.x = 1\n", {}, "config.toml, line 2, column 6: no setting is called wifi.extra"},
    {"[authorization]\noauth_password = {user = 'u'}",
     {},
     "config.toml, line 2, column 19: no setting is called authorization.oauth_password.user"},
    {"[WiFi]\n\"pass word\" = 1", {}, "config.toml, line 2, column 1: no setting is called WiFi.\"pass word\""},
    {"'' = 1", {}, "config.toml, line 1, column 1: no setting is called \"\""},
    {"[wifi]\n\"\\u001b[2J\\u007F\\\\\" = 1",
     {},
     "config.toml, line 2, column 1: no setting is called wifi.\"\\u001B[2J\\u007F\\\\\""},
    // several: the first, and how many more; keys under a table that names
    // nothing are not counted
    {"ServerURL = 'x'\n[wfi]\nssid = 1\npassword = 2\n[wifi]\npasword = 1\n",
     {},
     "config.toml, line 1, column 1: no setting is called ServerURL (and 2 more)"},
    {"[wifi]\nSID = 1\n[WIFI]\nSID = 1",
     {},
     "config.toml, line 2, column 1: no setting is called wifi.SID (and 1 more)"},
    // another fault wins over keys that name no setting
    {"extra = 1\n[wifi]\nssid = 1", {}, "config.toml, line 3, column 8: loading stopped here"},
    // byte-order marks, in place of the place
    {"\xEF\xBB\xBFserver_url = 'u'\n", {}, "config.toml begins with a UTF-8 byte-order mark" SAVE_AS_UTF8},
    {"\xFF\xFEs\0e\0"sv, {}, "config.toml is UTF-16 text" SAVE_AS_UTF8},
    {"\xFE\xFF\0s\0e"sv, {}, "config.toml is UTF-16 text" SAVE_AS_UTF8},
    // enumeration values that are none of their texts
    {"language = \"ES\"", {"config.toml, line 1: language \"ES\" is not one of en, es, ca: using en"}, ""},
    {"\nlanguage = 1", {"config.toml, line 2: language \"1\" is not one of en, es, ca: using en"}, ""},
    {"language = ['es']", {"config.toml, line 1: language an array is not one of en, es, ca: using en"}, ""},
    {"language = {es = 1}", {"config.toml, line 1: language an inline table is not one of en, es, ca: using en"}, ""},
    {"language = true", {"config.toml, line 1: language \"true\" is not one of en, es, ca: using en"}, ""},
    {"language = 1979-05-27", {"config.toml, line 1: language \"1979-05-27\" is not one of en, es, ca: using en"}, ""},
    {"language = 0_1", {"config.toml, line 1: language \"0_1\" is not one of en, es, ca: using en"}, ""},
    {"logo_image = 'Sotavi'",
     {"config.toml, line 1: logo_image \"Sotavi\" is not one of pelmar, sotavi, sotavi_quendorlash: using pelmar"},
     ""},
    {"[wifi]\ntype = 'WPA2'", {"config.toml, line 2: wifi.type \"WPA2\" is not one of wpa2, wpa2_eap: using wpa2"}, ""},
    {"[wifi]\ntype = ''", {"config.toml, line 2: wifi.type \"\" is not one of wpa2, wpa2_eap: using wpa2"}, ""},
    {"wifi.type = 2", {"config.toml, line 1: wifi.type \"2\" is not one of wpa2, wpa2_eap: using wpa2"}, ""},
    {"[AUTHORIZATION]\nTYPE = 'Token'",
     {"config.toml, line 2: authorization.type \"Token\" is not one of none, token, oauth_password: using none"},
     ""},
    {"authorization = {type = 'oauth'}",
     {"config.toml, line 1: authorization.type \"oauth\" is not one of none, token, oauth_password: using none"},
     ""},
    // in document order, also when the load fails after them
    {"language = 'x'\r\n[wifi]\r\ntype = 'y'\r\nssid = 1",
     {"config.toml, line 1: language \"x\" is not one of en, es, ca: using en",
      "config.toml, line 3: wifi.type \"y\" is not one of wpa2, wpa2_eap: using wpa2"},
     "config.toml, line 4, column 8: loading stopped here"},
    // the texts themselves, "wpa2" included, are no warning
    {"language = 'ca'\nlogo_image = 'sotavi'\n[wifi]\ntype = 'wpa2'\n[authorization]\ntype = 'none'", {}, ""},
    {"[wifi]\ntype = 'wpa2_eap'\n[authorization]\ntype = \"oauth_password\"", {}, ""},
};

// Checks the report beside the result, on loads that succeed and on loads that fail.
TEST(ConfigFile, ReportsWarningsAndWhereLoadingStopped) {
  for (const auto& c : reports) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Document)));
    LoadReport report;
    // No name is passed, so the report uses the default "config.toml", which the expected texts
    // begin with.
    auto r = decodeConfig(c.Document, &report);
    // Ties the two together: the stop is empty exactly when the document loads. The message is
    // printed if they disagree.
    EXPECT_EQ(r.has_value(), c.Stop.empty()) << (r ? "" : r.error().message());
    // The row's views are copied into strings so that both sides have the same type.
    EXPECT_EQ(std::vector<std::string>(c.Warnings.begin(), c.Warnings.end()), report.Warnings);
    EXPECT_EQ(report.Stop, c.Stop);
  }
}

// A file of enumeration values on every line shows the first few and a count.
TEST(ConfigFile, BoundsTheWarnings) {
  std::string document;
  // 25 bad values against a limit of 20 shown leaves 5 to be counted.
  for (int i = 0; i < 25; ++i) {
    std::string key = "language";
    // The same key spelled the same way twice would be a fault, so each line gets its own mix of
    // capitals: bit n of i raises letter n. For i = 5, bits 0 and 2 are set, which gives
    // "LaNguage". All the spellings still reach the one field.
    for (int bit = 0; bit < 8; ++bit)
      if (i & (1 << bit)) key[bit] = static_cast<char>(key[bit] - 'a' + 'A');
    document += key + " = 'x'\n";
  }
  LoadReport report;
  // Values that fall back to the default never fail the load, however many there are.
  ASSERT_TRUE(decodeConfig(document, &report));
  // The 20 warnings that are kept, plus one line for the rest.
  ASSERT_EQ(report.Warnings.size(), 21u);
  EXPECT_EQ(report.Warnings[19], "config.toml, line 20: language \"x\" is not one of en, es, ca: using en");
  // The closing line covers many places, so it names no line number: 25 - 20 = 5.
  EXPECT_EQ(report.Warnings[20],
            "config.toml: 5 more enumeration values are not one of their texts: using their defaults");
}

// An enumeration accepts an array as a value, so the field itself does not refuse this one. The
// brackets are never closed, so the message also shows that the depth is checked while they are
// being read, before the missing ends could be noticed.
TEST(ConfigFile, RefusesDeepNestingWithAMessage) {
  std::string deep = "language = ";
  deep.append(100000, '[');
  EXPECT_EQ(faultOf(deep), "toml: arrays and inline tables nest deeper than 128");
}

// Runs each test in a fresh directory of its own, as the working directory.
class ConfigFileOnDisk : public testing::Test {
protected:
  // The working directory belongs to the whole process, so tests of this fixture must not run at
  // the same time as others in one process.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path);
  }
  // Runs before the fixture's members are destroyed, so the process has left the folder by the
  // time dir_ goes away. Windows does not remove a directory that is a process's working
  // directory.
  void TearDown() override { std::filesystem::current_path(previous_); }
  // Binary mode keeps the bytes as given; text mode on Windows would turn each LF into CR LF. The
  // stream closes on return, so the content is on disk before the test loads it.
  void write(const std::string& name, std::string_view content) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  TempFolder dir_;
  std::filesystem::path previous_;
};

// The message holds the path just as the caller passed it, followed by the system's own text.
TEST_F(ConfigFileOnDisk, MissingFileNamesTheOpenAndTheFile) {
  auto r = loadConfigFromFile("config.toml");
  ASSERT_FALSE(r);
  // 2 is "file not found" on both systems.
  EXPECT_EQ(r.error().message(), "open config.toml: " + systemErrorText(2));
}

// A config.toml one folder down must not be found: the path is opened as given, with no search.
TEST_F(ConfigFileOnDisk, LooksOnlyInTheWorkingDirectory) {
  std::filesystem::create_directory(dir_ / "beside");
  write("beside/config.toml", "server_url = 'u'");
  EXPECT_FALSE(loadConfigFromFile("config.toml"));
}

TEST_F(ConfigFileOnDisk, LoadsTheFileWhole) {
  // The padding comes to 20000 lines of 34 bytes, 680,000 in all, which stays under the 1,048,576
  // bytes that a load accepts. From about 30,800 lines on, the file would pass that limit.
  std::string document = "[wifi]\r\nssid = 'net'\r\n";
  // Far more than one read's worth of comments before the last key.
  for (int i = 0; i < 20000; ++i) document += "# padding padding padding padding\n";
  // Comments do not end a table, so this key still belongs to [wifi]. If the tail of the file were
  // lost, the password would come back empty.
  document += "password = \"p\xC3\xA9\"\n";
  write("config.toml", document);
  auto r = loadConfigFromFile("config.toml");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->WiFi.SSID, "net");
  EXPECT_EQ(r->WiFi.Password, "p\xC3\xA9");
}

// An empty file is a valid document, unlike a missing one, which is an error.
TEST_F(ConfigFileOnDisk, EmptyFileGivesTheDefaults) {
  write("config.toml", "");
  auto r = loadConfigFromFile("config.toml");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, Controller{});
}

// A decoding fault does not get the file's name added, unlike a failure to open the file; the
// place is told in the report, which this call does not ask for.
TEST_F(ConfigFileOnDisk, DecodingFaultsComeBackUnchanged) {
  write("config.toml", "ServerURL = 'x'\n");
  auto r = loadConfigFromFile("config.toml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), strictText);
}

// The example that the packages ship for a technician to copy.
TEST(ConfigFile, LoadsTheExampleConfiguration) {
  LoadReport report;
  // The folder macro has to be a string literal, since it is joined to the path by standing next
  // to it.
  auto r = loadConfigFromFile(PROVISION_SOURCE_DIR "/examples/config.toml", &report);
  ASSERT_TRUE(r) << r.error().message();
  // A mistyped enumeration in the example would still load, with the default in its place, so the
  // warnings are what would show it.
  EXPECT_EQ(report.Warnings, std::vector<std::string>{});
  EXPECT_EQ(r->ServerURL, "https://provisioning.example.com/api");
  // 1 is also the default, so this line alone cannot tell whether the example sets the type.
  EXPECT_EQ(r->WiFi.Type.Value, 1);
  EXPECT_EQ(r->Authorization.Type.Value, 2);
  ASSERT_TRUE(r->Authorization.OAuthPassword.has_value());
  EXPECT_EQ(r->Authorization.OAuthPassword->GrantType, "password");
  // Even a bare [authorization.token] header in the example would make this record present.
  EXPECT_FALSE(r->Authorization.Token.has_value());
}

}  // namespace
