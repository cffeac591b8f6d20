#include "config/secret_mask.h"

#include <gtest/gtest.h>

#include "config/device_message.h"

namespace {

Controller withSecrets(std::string wifi, std::string token = {}) {
  Controller c;
  c.WiFi.SSID = "Workshop";
  c.WiFi.Password = std::move(wifi);
  if (!token.empty()) c.Authorization.Token = TokenConfig{std::move(token)};
  return c;
}

Controller everySecret() {
  Controller c = withSecrets("s3cr3t \"pw\" <&>", "tok-1234");
  c.WiFi.EapPassword = "eap\\pass";
  c.Authorization.OAuthPassword = OAuthPasswordConfig{};
  c.Authorization.OAuthPassword->ClientSecret = "cs-\xC3\xA9-\xE2\x80\xA8";
  c.Authorization.OAuthPassword->Password = "oauth-pw";
  return c;
}

// The device's echo of the message, masked, is the message as the log shows
// it: every secret reads "***" and every other byte stays.
TEST(SecretMask, EchoOfTheMessageReadsAsItsDisplayForm) {
  const Controller config = everySecret();
  const std::string message = *marshalConfigToJSON(config);
  const std::string display = *marshalConfigToJSON(maskSecrets(config));
  const SecretMask mask(config);
  EXPECT_EQ(mask.apply(message), display);
  EXPECT_EQ(mask.apply(message + "OK"), display + "OK");
  EXPECT_EQ(mask.apply("echo: " + message + "\r\n" + message), "echo: " + display + "\r\n" + display);
}

TEST(SecretMask, WhereAValueIsFound) {
  struct Case {
    const char* Name;
    Controller Config;
    std::string Text, Shown;
  };
  const Case cases[] = {
      {"as it stands", withSecrets("s3cr3t \"pw\""), "key s3cr3t \"pw\" set", "key *** set"},
      {"escaped as the message writes it", withSecrets("s3cr3t \"pw\""), R"(p=s3cr3t \"pw\")", "p=***"},
      {"escapes of <, > and &", withSecrets("a&b<c>"), R"("a\u0026b\u003cc\u003e")", "\"***\""},
      {"every occurrence", withSecrets("hunter2"), "hunter2hunter2 and hunter2", "****** and ***"},
      {"no secret, nothing changes", Controller{}, "password hunter2", "password hunter2"},
      {"an empty secret is no secret", withSecrets(""), R"("password":"")", R"("password":"")"},
      {"a common word is masked too", withSecrets("ready"), "device ready", "device ***"},
      // Short values: only where they stand as a JSON string value.
      {"a short value as a string value", withSecrets("OK"), R"({"password":"OK"})", R"({"password":"***"})"},
      {"a short value elsewhere stays", withSecrets("OK"), "OK", "OK"},
      {"a short value in a word stays", withSecrets("a"), "a banana", "a banana"},
      {"a short value escaped", withSecrets("\""), R"("password":"\"")", R"("password":"***")"},
      // Two secrets that overlap are masked as one, leaving no piece of either.
      {"overlapping secrets", withSecrets("xxsec", "secret"), "[xxsecret]", "[***]"},
      {"one secret inside another", withSecrets("tok-12345", "tok-1"), "tok-12345 tok-1", "*** ***"},
      // A secret with line ends, echoed decoded, comes back as lines: each
      // of its lines is masked by itself, short ones as short values.
      {"a secret's first line", withSecrets("Alpha-one\nBravo-two"), "echo: Alpha-one", "echo: ***"},
      {"a secret's last line", withSecrets("Alpha-one\nBravo-two"), "Bravo-two end", "*** end"},
      {"a secret's lines after CR LF", withSecrets("Alpha-one\r\nBravo-two"), "Alpha-one|Bravo-two", "***|***"},
      {"a short line of a secret", withSecrets("Alpha-one\nab"), "ab cab \"ab\"", "ab cab \"***\""},
      {"the whole as the message escapes it", withSecrets("Alpha-one\nab"), R"("Alpha-one\nab")", "\"***\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SecretMask(c.Config).apply(c.Text), c.Shown);
  }
}

// Text that arrives in pieces is masked as if it had come whole, wherever
// the pieces are cut, and nothing of a secret is given out early.
TEST(SecretMask, PiecesAreMaskedAsTheWhole) {
  const Controller config = everySecret();
  const SecretMask mask(config);
  const std::string text = "> " + *marshalConfigToJSON(config) + "\r\nOK tok-1234 \"ok\"";
  const std::string whole = mask.apply(text);
  for (size_t step : {1, 2, 3, 7, 64}) {
    SCOPED_TRACE(step);
    MaskedText masked(mask);
    std::string shown;
    for (size_t at = 0; at < text.size(); at += step) {
      masked.feed(text.substr(at, step), shown);
      // Whatever is out already is the start of the whole masked text.
      ASSERT_EQ(whole.compare(0, shown.size(), shown), 0) << shown;
    }
    masked.finish("", shown);
    EXPECT_EQ(shown, whole);
  }
  // Once finished, the next text starts afresh.
  MaskedText masked(mask);
  std::string shown;
  masked.feed("tok-12", shown);
  masked.finish("", shown);
  masked.feed("34", shown);
  masked.finish("", shown);
  EXPECT_EQ(shown, "tok-1234");
}

// A text cut short loses what may begin a secret at its end, and nothing
// else.
TEST(SecretMask, TextCutShort) {
  const SecretMask mask(withSecrets("s3cr3t-pw", "tok-98765"));
  EXPECT_EQ(mask.applyCut("answer: tok-98"), "answer: ");
  EXPECT_EQ(mask.applyCut("answer: s3cr3t-pw, tok"), "answer: ***, ");
  EXPECT_EQ(mask.applyCut("garbage"), "garbage");
  EXPECT_EQ(mask.applyCut("gar\"bage\""), "gar\"bage\"");
  // The end that may begin one secret is the end of another, whole: that
  // one is masked, not parted.
  EXPECT_EQ(SecretMask(withSecrets("abc-12", "12-xyz")).applyCut("see abc-12"), "see ***");
}

// The expected answer on a command line must not be a secret: other users
// of the machine can read it there.
TEST(SecretMask, HoldsSecret) {
  const SecretMask mask(withSecrets("ab", "tok-1234"));
  EXPECT_TRUE(mask.holdsSecret("OK tok-1234"));
  EXPECT_TRUE(mask.holdsSecret("ab"));
  EXPECT_FALSE(mask.holdsSecret("abc"));
  EXPECT_FALSE(mask.holdsSecret("OK"));
  EXPECT_FALSE(SecretMask().holdsSecret("OK"));
}

}  // namespace
