/*
 * Builds one large TOML document that repeats a few names thousands of times and keeps them
 * distinct by letter case alone. Each section index picks its own spelling of the table name, and
 * the section holds sixteen type keys and six sub-tables. The first call joins a fixed head and
 * all sections; later calls return the same string.
 */
#include "large_config.h"

#include <string_view>

namespace {

// The key with the letters whose bit in `variant` is set in upper case.
std::string cased(std::string_view key, unsigned variant) {
  std::string out(key);
  unsigned bit = 0;
  for (char& c : out) {
    if (c < 'a' || c > 'z') continue;
    // The lowest bit belongs to the first letter, and characters outside a-z use up no bit. For
    // "type" and 5 (bits 0 and 2) the result is "TyPe".
    if (variant >> bit & 1) c = static_cast<char>(c - 'a' + 'A');
    ++bit;
  }
  return out;
}

void appendSection(std::string& doc, unsigned i) {
  const std::string n = std::to_string(i);
  const std::string authorization = cased("authorization", i);
  doc += "[" + authorization + "]\n";
  // Sixteen spellings of one enumeration key, each given another kind of value.
  const char* values[] = {
      "'token'",
      "\"oauth_password\"",
      "[1, 2.5, -3e-2, \"x\", {a = 1, b = [true, false]}, 1979-05-27]",
      "1979-05-27T07:32:00.123+02:00",
      "{x = 1, y = \"z\", z.w = 0x1F}",
      "0o755",
      "-inf",
      "1_000_000",
      "[\n  \"a\",  # first\n  \"b\",\n]",
      "07:32:00",
      "1979-05-27 07:32:00",
      "true",
      "\"\"\"none\"\"\"",
      "'''token'''",
      "6.626e-34",
      "[[1, 2], [3, 4], ['five']]",
  };
  for (unsigned v = 0; v < 16; ++v) doc += cased("type", v) + " = " + values[v] + "\n";
  doc += "token.token = \"tok-" + n + "\"\n\n";

  for (unsigned j = 0; j < 6; ++j) {
    // The 13 letters of this key allow 8192 spellings, so larger numbers wrap: i = 1365, j = 2
    // gives 8192, all lower case again. The six numbers of one section are consecutive, so its
    // sub-tables still differ.
    doc += "[" + authorization + "." + cased("oauth_password", i * 6 + j) + "]\n";
    doc += "token_url = \"https://auth.example.com/oauth/token/" + n + "\"\n";
    doc += "refresh_url = 'https://auth.example.com/oauth/refresh/" + n + "'\n";
    doc += "client_id = \"client-" + n + "\"  # the kiosk's id\n";
    doc += "client_secret = \"s3cr\\u00e9t-" + n + "\\t\\\"quoted\\\"\"\n";
    doc += "grant_type = \"password\"\n";
    doc += "username = \"\"\"\nuser \\\n    " + n + "\"\"\"\n";
    doc += "password = '''p@ss'word " + n + "'''\n\n";
  }
}

}  // namespace

const std::string& largeConfigDocument() {
  static const std::string document = [] {
    std::string doc =
        "# Generated for the benchmarks.\n"
        "server_url = \"https://provisioning.example.com/api\"\n"
        "language = \"es\"\n"
        "logo_image = \"sotavi\"\n\n"
        "[wifi]\nssid = \"Workshop-2G\"\npassword = \"change-me\"\ntype = \"wpa2_eap\"\n\n";
    // "authorization" has 13 letters: 8192 spellings.
    for (unsigned i = 0; i < 8192; ++i) appendSection(doc, i);
    return doc;
  }();
  return document;
}
