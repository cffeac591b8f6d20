/*
 * Checks the text image that configDumpText makes of a Controller, the quoting done by
 * appendQuoted and the single write of dumpConfig. Addresses differ from run to run, so
 * comparisons of larger pieces first replace them through withoutAddresses. Tests of single texts
 * split the dump into lines and pick them by index, which ties them to the order of the fields and
 * to which optional records are present.
 */
#include "output/dump.h"

#include <gtest/gtest.h>

#include "testing/string_stream.h"

#include <regex>
#include <set>
#include <vector>

namespace {

// Fits an address without leading zeros. A null address, written 0x0, doesn't match, so it would
// stay in the text and fail the comparison.
const std::regex addressPattern("0x[1-9a-f][0-9a-f]*");

// The dump with each address replaced by "ADDR"; the addresses go to `seen`.
std::string withoutAddresses(const std::string& dump, std::vector<std::string>* seen = nullptr) {
  // Addresses are appended in the order in which they stand in the dump, the root's first.
  if (seen)
    for (std::sregex_iterator it(dump.begin(), dump.end(), addressPattern), end; it != end; ++it)
      seen->push_back(it->str());
  return std::regex_replace(dump, addressPattern, "ADDR");
}

// Splits at line feeds and leaves them out. Text after the last one is dropped, which loses
// nothing of a dump, since it ends in a line feed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(ConfigDump, WorkedExample) {
  Controller c;
  c.Language.UnmarshalText("es");
  c.LogoImage.UnmarshalText("sotavi");
  c.WiFi.SSID = "Workshop-2G";
  c.WiFi.Type.UnmarshalText("wpa2");
  c.Authorization.Type.UnmarshalText("oauth_password");
  // Only this optional record is made present; Token stays absent, so the example shows both
  // forms.
  c.Authorization.OAuthPassword = OAuthPasswordConfig{};
  c.Authorization.OAuthPassword->ClientID = "kiosk-01";
  c.Authorization.OAuthPassword->Username = "installer";

  std::vector<std::string> addresses;
  const std::string dump = withoutAddresses(configDumpText(c), &addresses);
  EXPECT_EQ(dump,
            "(*Controller)(ADDR)({\n"
            " ServerURL: (string) \"\",\n"
            " Language: (LanguageType) es,\n"
            " LogoImage: (LogoImageType) sotavi,\n"
            " WiFi: (WiFiConfig) {\n"
            "  SSID: (string) (len=11) \"Workshop-2G\",\n"
            "  Password: (string) \"\",\n"
            "  Type: (WiFiType) wpa2,\n"
            "  Identity: (string) \"\",\n"
            "  EapUsername: (string) \"\",\n"
            "  EapPassword: (string) \"\"\n"
            " },\n"
            " Authorization: (AuthorizationConfig) {\n"
            "  Type: (AuthorizationType) oauth_password,\n"
            "  OAuthPassword: (*OAuthPasswordConfig)(ADDR)({\n"
            "   TokenURL: (string) \"\",\n"
            "   RefreshURL: (string) \"\",\n"
            "   ClientID: (string) (len=8) \"kiosk-01\",\n"
            "   ClientSecret: (string) \"\",\n"
            "   GrantType: (string) \"\",\n"
            "   Username: (string) (len=9) \"installer\",\n"
            "   Password: (string) \"\"\n"
            "  }),\n"
            "  Token: (*TokenConfig)(<absent>)\n"
            " }\n"
            "})\n");
  // One for the Controller and one for OAuthPassword. WiFi and Authorization are held by value and
  // show no address.
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_NE(addresses[0], addresses[1]);
}

// Pins the image of an untouched record: empty texts carry no len part, enumerations show their
// default's text, and both optional records are absent.
TEST(ConfigDump, DefaultRecord) {
  EXPECT_EQ(withoutAddresses(configDumpText(Controller{})),
            "(*Controller)(ADDR)({\n"
            " ServerURL: (string) \"\",\n"
            " Language: (LanguageType) en,\n"
            " LogoImage: (LogoImageType) pelmar,\n"
            " WiFi: (WiFiConfig) {\n"
            "  SSID: (string) \"\",\n"
            "  Password: (string) \"\",\n"
            "  Type: (WiFiType) wpa2,\n"
            "  Identity: (string) \"\",\n"
            "  EapUsername: (string) \"\",\n"
            "  EapPassword: (string) \"\"\n"
            " },\n"
            " Authorization: (AuthorizationConfig) {\n"
            "  Type: (AuthorizationType) none,\n"
            "  OAuthPassword: (*OAuthPasswordConfig)(<absent>),\n"
            "  Token: (*TokenConfig)(<absent>)\n"
            " }\n"
            "})\n");
}

// A record that is present but has only empty fields must show its body, not <absent>.
TEST(ConfigDump, BothOptionalRecordsPresentAndEmpty) {
  Controller c;
  c.Authorization.OAuthPassword = OAuthPasswordConfig{};
  c.Authorization.Token = TokenConfig{};
  std::vector<std::string> addresses;
  const std::string dump = withoutAddresses(configDumpText(c), &addresses);
  const std::string tail =
      "  OAuthPassword: (*OAuthPasswordConfig)(ADDR)({\n"
      "   TokenURL: (string) \"\",\n"
      "   RefreshURL: (string) \"\",\n"
      "   ClientID: (string) \"\",\n"
      "   ClientSecret: (string) \"\",\n"
      "   GrantType: (string) \"\",\n"
      "   Username: (string) \"\",\n"
      "   Password: (string) \"\"\n"
      "  }),\n"
      "  Token: (*TokenConfig)(ADDR)({\n"
      "   Token: (string) \"\"\n"
      "  })\n"
      " }\n"
      "})\n";
  // Guards the subtraction below: with a shorter dump the unsigned result would wrap round and
  // substr would throw.
  ASSERT_GE(dump.size(), tail.size());
  EXPECT_EQ(dump.substr(dump.size() - tail.size()), tail);
  // The set drops repeats, so 3 means that the root and both optional records differ from one
  // another.
  EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), 3u) << "each record has its own address";
}

TEST(ConfigDump, SecretsAreMaskedInTheDumpOnly) {
  Controller c;
  c.WiFi.Password = "correct horse battery staple";
  c.WiFi.EapPassword = "e";
  c.Authorization.OAuthPassword = OAuthPasswordConfig{};
  c.Authorization.OAuthPassword->ClientSecret = "0123456789abcdef";
  c.Authorization.OAuthPassword->Password = "pw";
  c.Authorization.Token = TokenConfig{"tok\"en"};
  // Kept to show that masking works on a copy: the caller's record must be unchanged after the
  // dump.
  const Controller before = c;

  const std::string dump = configDumpText(c);
  EXPECT_EQ(c, before);
  // The EapPassword "e" is left out because that letter also occurs in field names; its line is
  // checked below instead.
  for (std::string_view secret : {"correct horse", "0123456789abcdef", "\"pw\"", "tok"})
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  const std::vector<std::string> got = lines(dump);
  // Indexes count from 0, the line that opens the Controller. Secrets of 28, 1, 16, 2 and 6 bytes
  // all show as three asterisks with len=3, so the dump doesn't give away their lengths either.
  const std::pair<size_t, std::string_view> expected[] = {
      {6, "  Password: (string) (len=3) \"***\","},       {10, "  EapPassword: (string) (len=3) \"***\""},
      {18, "   ClientSecret: (string) (len=3) \"***\","}, {21, "   Password: (string) (len=3) \"***\""},
      {24, "   Token: (string) (len=3) \"***\""},
  };
  ASSERT_EQ(got.size(), 28u);
  for (auto [index, line] : expected) EXPECT_EQ(got[index], line);
}

TEST(ConfigDump, TextsAreQuotedAndMeasuredInBytes) {
  struct Case {
    std::string_view Text;
    std::string_view Shown;  // after "SSID: (string) "
  };
  // The length is that of the text before quoting: a"bc is 4 bytes though its quoted form is
  // longer, and U+00A0 is 2 bytes though it shows as a six-character escape.
  const Case cases[] = {
      {"a\"bc", R"((len=4) "a\"bc")"},
      {"Caf\xC3\xA9", "(len=5) \"Caf\xC3\xA9\""},
      {"\t", R"((len=1) "\t")"},
      {"\x1B", R"((len=1) "\x1b")"},
      {"\xC2\xA0", R"((len=2) "\u00a0")"},
      {"\xFF", R"((len=1) "\xff")"},
      {"\xF3\xA0\x80\x81", R"((len=4) "\U000e0001")"},
      {"back\\slash", R"((len=10) "back\\slash")"},
  };
  for (const auto& c : cases) {
    Controller config;
    config.WiFi.SSID = std::string(c.Text);
    EXPECT_EQ(lines(configDumpText(config)).at(5), "  SSID: (string) " + std::string(c.Shown) + ",") << c.Shown;
  }
}

TEST(ConfigDump, QuotingTable) {
  struct Case {
    std::string_view Text, Quoted;
  };
  // The text that starts with NUL is given its length of 4, as a view made from the literal alone
  // would be empty. In the broken UTF-8, E2 82 lacks its third byte: both bytes are escaped and
  // the x after them stays plain.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text ~!", R"("plain text ~!")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // C1 controls, soft hyphen, line separator, a private-use character.
      {"\xC2\x85\xC2\xAD\xE2\x80\xA8\xEE\x80\x80", R"("\u0085\u00ad\u2028\ue000")"},
      // Marks, symbols and letters outside ASCII stay as they are.
      {"e\xCC\x81 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
       "\"e\xCC\x81 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      // Broken UTF-8 is shown byte by byte and reading goes on.
      {"\xE2\x82", R"("\xe2\x82")"},
      {"\xE2\x82x", R"("\xe2\x82x")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\x80z", R"("\x80z")"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, since appendQuoted adds to what the string already holds.
    std::string out;
    appendQuoted(out, c.Text);
    EXPECT_EQ(out, c.Quoted);
  }
}

TEST(ConfigDump, OneWriteEndingInOneLineFeed) {
  StringStream stream;
  Controller c;
  c.Language.Value = 7;  // outside the table: shown by its default text
  dumpConfig(c, stream);
  EXPECT_EQ(stream.Writes, 1);
  EXPECT_NE(stream.Data.find(" Language: (LanguageType) en,\n"), std::string::npos);
  ASSERT_GE(stream.Data.size(), 4u);
  // The four characters are a line feed, the two closing marks and the last line feed; a second
  // one at the end would shift them and fail here.
  EXPECT_EQ(stream.Data.substr(stream.Data.size() - 4), "\n})\n");
}

}  // namespace
