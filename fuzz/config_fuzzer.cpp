// Every input must end in a record or in one error of the kinds the loader
// reports; anything else (a crash, a hang, a leak, an error of another kind)
// is a finding. The generic decoder shares the reader and the definition
// rules, so it runs on the same input.
//
// Every record then goes the driver's way: secrets masked, the dump, the
// device message and the "JSON config" log entry, and each result is checked
// against the record. Besides the decoded record, a record made straight
// from the input's lines goes the same way: the file only ever gives valid
// UTF-8 and enumeration values from their tables, and the encoders must cope
// with everything else a record can hold as well.
//
// The JSON library is only the oracle: the product writes its JSON itself.
// It is driven through its event interface, and the checks reuse their
// buffers, because allocations under the address sanitizer would otherwise
// cost most of the run. The UTF-8 rules are written out again here, apart
// from the product's decoder, so that both sides cannot share a mistake.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config_file.h"
#include "config/controller.h"
#include "config/device_message.h"
#include "output/dump.h"
#include "output/log.h"
#include "testing/string_stream.h"
#include "toml_tree.h"

namespace {

[[noreturn]] void finding(std::string_view what, std::string_view detail, std::string_view context = {}) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
               detail.data());
  if (!context.empty()) std::fprintf(stderr, "--- in:\n%.*s\n---\n", static_cast<int>(context.size()), context.data());
  std::abort();
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const auto p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

// Removes `piece` from the front of `text` when it is there.
bool consume(std::string_view& text, std::string_view piece) {
  if (!text.starts_with(piece)) return false;
  text.remove_prefix(piece.size());
  return true;
}

// --- UTF-8 -----------------------------------------------------------------

// The length of the valid UTF-8 sequence at text[i], or 0 when the byte
// begins none: cut off, overlong, a surrogate half or above U+10FFFF.
size_t validSequenceLength(std::string_view text, size_t i, char32_t* codePoint = nullptr) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length;
  char32_t cp;
  if (lead < 0x80) {
    length = 1, cp = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000)) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  if (codePoint) *codePoint = cp;
  return length;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends the text as the device message carries it once unescaped: each
// byte that begins no valid sequence as U+FFFD, everything else as it is.
// `replaced` counts those bytes.
void appendWithReplacements(std::string& out, std::string_view text, size_t& replaced) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = validSequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++replaced;
      i += 1;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case counts as wrong too: the escapes use lower case
}

// The value of `digits` lower-case hex digits at text[i], or -1.
int64_t hexAt(std::string_view text, size_t i, size_t digits) {
  if (i > text.size() || text.size() - i < digits) return -1;
  int64_t v = 0;
  for (size_t k = 0; k < digits; ++k) {
    const int d = hexValue(text[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// --- the record --------------------------------------------------------------

std::string_view languageText(int64_t v) {
  switch (v) {
    case 1: return "es";
    case 2: return "ca";
    default: return "en";
  }
}
std::string_view logoText(int64_t v) {
  switch (v) {
    case 1: return "sotavi";
    case 2: return "sotavi_quendorlash";
    default: return "pelmar";
  }
}
std::string_view wifiTypeText(int64_t v) { return v == 2 ? "wpa2_eap" : "wpa2"; }
std::string_view authorizationText(int64_t v) {
  switch (v) {
    case 1: return "token";
    case 2: return "oauth_password";
    default: return "none";
  }
}

// How a secret is to be shown.
std::string_view shown(std::string_view secret) { return secret.empty() ? secret : "***"; }

// Whether `m` is `c` with exactly the five secrets masked.
bool isMaskedCopy(const Controller& m, const Controller& c) {
  auto secret = [](const std::string& masked, const std::string& value) { return masked == shown(value); };
  const auto& mw = m.WiFi;
  const auto& cw = c.WiFi;
  if (m.ServerURL != c.ServerURL || m.Language != c.Language || m.LogoImage != c.LogoImage || mw.SSID != cw.SSID ||
      !secret(mw.Password, cw.Password) || mw.Type != cw.Type || mw.Identity != cw.Identity ||
      mw.EapUsername != cw.EapUsername || !secret(mw.EapPassword, cw.EapPassword))
    return false;
  const auto& ma = m.Authorization;
  const auto& ca = c.Authorization;
  if (ma.Type != ca.Type || ma.OAuthPassword.has_value() != ca.OAuthPassword.has_value() ||
      ma.Token.has_value() != ca.Token.has_value())
    return false;
  if (const auto& o = ca.OAuthPassword) {
    const auto& mo = *ma.OAuthPassword;
    if (mo.TokenURL != o->TokenURL || mo.RefreshURL != o->RefreshURL || mo.ClientID != o->ClientID ||
        !secret(mo.ClientSecret, o->ClientSecret) || mo.GrantType != o->GrantType || mo.Username != o->Username ||
        !secret(mo.Password, o->Password))
      return false;
  }
  return !ca.Token || secret(ma.Token->Token, ca.Token->Token);
}

// A record straight from the input's lines: the texts in the order below,
// enumeration values from the input's size (values outside the tables
// included), the OAuth record when there are at least seven lines and the
// token record when the input ends with a line feed.
Controller rawRecord(std::string_view data) {
  size_t lines = 1;
  for (const char c : data) lines += c == '\n';
  std::string_view rest = data;
  bool more = true;
  auto line = [&]() -> std::string {
    if (!more) return {};
    const size_t end = rest.find('\n');
    more = end != std::string_view::npos;
    std::string text(rest.substr(0, end));
    rest.remove_prefix(more ? end + 1 : rest.size());
    return text;
  };
  Controller c;
  c.WiFi.SSID = line();
  c.WiFi.Password = line();
  c.WiFi.EapPassword = line();
  c.WiFi.Identity = line();
  c.WiFi.EapUsername = line();
  c.ServerURL = line();
  if (lines >= 7) {
    auto& o = c.Authorization.OAuthPassword.emplace();
    o.ClientSecret = line();
    o.Password = line();
    o.TokenURL = line();
    o.RefreshURL = line();
    o.ClientID = line();
    o.GrantType = line();
    o.Username = line();
  }
  if (data.ends_with('\n')) c.Authorization.Token.emplace().Token = line();
  const auto n = static_cast<int64_t>(data.size());
  c.Language = LanguageType(n % 5 - 1);
  c.LogoImage = LogoImageType(n / 5 % 5 - 1);
  c.WiFi.Type = WiFiType(n / 25 % 5 - 1);
  c.Authorization.Type = AuthorizationType(n / 125 % 5 - 1);
  return c;
}

// --- JSON texts, read through the library's events ------------------------------

using Json = nlohmann::json;

// What a JSON text must read as, one event after the other. The steps and
// their strings are kept from input to input.
struct Step {
  enum Kind { Open, Close, Key, Value, Capture } What = Open;
  std::string_view Name;  // of a Key
  std::string Text;       // of a Value
};

class Steps {
public:
  void clear() {
    size_ = 0;
    Replaced = 0;
  }
  void open() { add(Step::Open); }
  void close() { add(Step::Close); }
  void capture() { add(Step::Capture); }
  void key(std::string_view name) { add(Step::Key).Name = name; }
  void value(std::string_view text) { add(Step::Value).Text.assign(text); }
  // A string member as the device message carries it.
  void text(std::string_view name, std::string_view value) {
    key(name);
    auto& s = add(Step::Value);
    s.Text.clear();
    appendWithReplacements(s.Text, value, Replaced);
  }

  size_t size() const { return size_; }
  const Step& operator[](size_t i) const { return steps_[i]; }

  size_t Replaced = 0;  // bytes that must have become \ufffd

private:
  Step& add(Step::Kind kind) {
    if (size_ == steps_.size()) steps_.emplace_back();
    auto& s = steps_[size_++];
    s.What = kind;
    return s;
  }

  std::vector<Step> steps_;
  size_t size_ = 0;
};

// Matches the events of one parse against the steps. Any other event, an
// extra one or a missing one, fails the parse, and `why` tells what it met.
class StepMatcher final : public nlohmann::json_sax<Json> {
public:
  StepMatcher(const Steps& steps, std::string& captured) : steps_(steps), captured_(captured) {}

  bool null() override { return wrong("null"); }
  bool boolean(bool) override { return wrong("a boolean"); }
  bool number_integer(number_integer_t) override { return wrong("a number"); }
  bool number_unsigned(number_unsigned_t) override { return wrong("a number"); }
  bool number_float(number_float_t, const string_t&) override { return wrong("a number"); }
  bool binary(binary_t&) override { return wrong("binary"); }
  bool start_array(std::size_t) override { return wrong("an array"); }
  bool end_array() override { return wrong("an array's end"); }
  bool start_object(std::size_t) override { return at(Step::Open) ? advance() : wrong("an object"); }
  bool end_object() override { return at(Step::Close) ? advance() : wrong("an object's end"); }
  bool key(string_t& name) override {
    if (at(Step::Key) && steps_[next_].Name == name) return advance();
    return wrong("the key \"" + name + "\"");
  }
  bool string(string_t& text) override {
    if (at(Step::Capture)) {
      captured_.assign(text);
      return advance();
    }
    if (at(Step::Value) && steps_[next_].Text == text) return advance();
    return wrong("the string \"" + text + "\"");
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    why_ = std::string("not valid JSON: ") + e.what();
    return false;
  }

  // After the parse: every step met, nothing else.
  bool complete() const { return why_.empty() && next_ == steps_.size(); }
  std::string why() const { return why_.empty() ? "ends before step " + std::to_string(next_) : why_; }

private:
  bool at(Step::Kind kind) const { return next_ < steps_.size() && steps_[next_].What == kind; }
  bool advance() {
    ++next_;
    return true;
  }

  bool wrong(const std::string& met) {
    std::string expected = "the end";
    if (next_ < steps_.size()) {
      const Step& s = steps_[next_];
      switch (s.What) {
        case Step::Open: expected = "an object"; break;
        case Step::Close: expected = "an object's end"; break;
        case Step::Key: expected = "the key \"" + std::string(s.Name) + "\""; break;
        case Step::Value: expected = "the string \"" + s.Text + "\""; break;
        case Step::Capture: expected = "a string"; break;
      }
    }
    why_ = "step " + std::to_string(next_) + ": expected " + expected + ", met " + met;
    return false;
  }

  const Steps& steps_;
  std::string& captured_;
  size_t next_ = 0;
  std::string why_;
};

// Reads `text` as one strict JSON value; returns what is wrong, or nothing.
std::string matchJSON(std::string_view text, const Steps& steps, std::string& captured) {
  StepMatcher matcher(steps, captured);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &matcher);
  return parsed && matcher.complete() ? std::string() : matcher.why();
}

// --- the device message --------------------------------------------------------

// The device message's steps, with the secrets masked or not.
void expectMessage(Steps& s, const Controller& c, bool maskSecrets) {
  auto secret = [&](std::string_view v) { return maskSecrets ? shown(v) : v; };
  s.clear();
  s.open();
  s.text("server_url", c.ServerURL);
  s.text("language", languageText(c.Language.Value));
  s.text("logo_image", logoText(c.LogoImage.Value));
  s.key("wifi");
  s.open();
  s.text("ssid", c.WiFi.SSID);
  s.text("password", secret(c.WiFi.Password));
  s.text("type", wifiTypeText(c.WiFi.Type.Value));
  if (!c.WiFi.Identity.empty()) s.text("identity", c.WiFi.Identity);
  if (!c.WiFi.EapUsername.empty()) s.text("eap_username", c.WiFi.EapUsername);
  if (!c.WiFi.EapPassword.empty()) s.text("eap_password", secret(c.WiFi.EapPassword));
  s.close();
  s.key("authorization");
  s.open();
  s.text("type", authorizationText(c.Authorization.Type.Value));
  if (const auto& o = c.Authorization.OAuthPassword) {
    s.key("oauth_password");
    s.open();
    s.text("token_url", o->TokenURL);
    s.text("refresh_url", o->RefreshURL);
    s.text("client_id", o->ClientID);
    s.text("client_secret", secret(o->ClientSecret));
    s.text("grant_type", o->GrantType);
    s.text("username", o->Username);
    s.text("password", secret(o->Password));
    s.close();
  }
  if (const auto& t = c.Authorization.Token) {
    s.key("token");
    s.open();
    s.text("token", secret(t->Token));
    s.close();
  }
  s.close();
  s.close();
}

// Whether the escape at message[i] (just past the backslash) is one the
// encoder writes; sets `length` to the characters it takes after the
// backslash and counts \ufffd.
bool knownMessageEscape(std::string_view message, size_t i, size_t& length, size_t& replacements) {
  if (i >= message.size()) return false;
  length = 1;
  switch (message[i]) {
    case '"':
    case '\\':
    case 'b':
    case 't':
    case 'n':
    case 'f':
    case 'r': return true;
    case 'u': break;
    default: return false;  // \/ included: the slash goes unescaped
  }
  length = 5;
  const int64_t v = hexAt(message, i + 1, 4);
  if (v < 0) return false;
  if (v == 0xFFFD) ++replacements;
  if (v < 0x20) return v != '\b' && v != '\t' && v != '\n' && v != '\f' && v != '\r';
  return v == '<' || v == '>' || v == '&' || v == 0x2028 || v == 0x2029 || v == 0xFFFD;
}

// The device message: compact, escaped as the encoder escapes, and read back
// by the JSON library as exactly the record's values in the record's order.
// The escapes together with the values fix every byte but one choice: a
// valid U+FFFD could stand as \ufffd, hence the count of \ufffd.
void checkMessage(std::string_view what, std::string_view message, const Steps& expected) {
  size_t replacements = 0;
  bool inString = false;
  for (size_t i = 0; i < message.size(); ++i) {
    const auto b = static_cast<unsigned char>(message[i]);
    if (b < 0x20) finding(what, "raw control byte", message);
    if (b == '<' || b == '>' || b == '&') finding(what, "unescaped <, > or &", message);
    if (b == 0xE2 && (message.substr(i, 3) == "\xE2\x80\xA8" || message.substr(i, 3) == "\xE2\x80\xA9"))
      finding(what, "unescaped U+2028 or U+2029", message);
    if (!inString) {
      if (b == '"')
        inString = true;
      else if (b != '{' && b != '}' && b != ':' && b != ',')
        finding(what, "more than tokens between strings", message);
    } else if (b == '"') {
      inString = false;
    } else if (b == '\\') {
      size_t length = 0;
      if (!knownMessageEscape(message, i + 1, length, replacements))
        finding(what, "an escape the encoder does not write", message);
      i += length;
    }
  }
  if (replacements != expected.Replaced) finding(what, "\\ufffd not once for each broken byte", message);

  std::string unused;
  const std::string wrong = matchJSON(message, expected, unused);
  if (!wrong.empty()) finding(what, wrong, message);
}

// --- the log entry -------------------------------------------------------------

struct LogCapture {
  StringStream Err;
  int Exits = 0;
  Logger Log{{&Err, [] { return WallTime{0, 0}; }, 0, [this](int) { ++Exits; }}};
};

// The line is strict JSON whatever the record holds: the encoder writes only
// valid UTF-8 and no raw control bytes, and the log escapes what is left.
void checkLogLine(std::string_view line, const Steps& display) {
  constexpr std::string_view what = "JSON config entry";
  if (line.empty() || line.back() != '\n') finding(what, "no line feed at the end", line);
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x20) finding(what, "raw control byte or a second line", line);
    if (b == '<' || b == '\'') finding(what, "unescaped < or '", line);
  }
  static Steps steps;
  static std::string message;
  steps.clear();
  steps.open();
  steps.key("time");
  steps.value("1970-01-01T00:00:00.000Z");
  steps.key("level");
  steps.value("info");
  steps.key("message");
  steps.capture();
  steps.close();
  const std::string wrong = matchJSON(line, steps, message);
  if (!wrong.empty()) finding(what, wrong, line);
  std::string_view rest = message;
  if (!consume(rest, "JSON config: ")) finding(what, "message does not begin \"JSON config: \"", line);
  checkMessage("display form in the JSON config entry", rest, display);
}

// --- the dump ------------------------------------------------------------------

// Characters that are not printable and so must never stand in the dump as
// they are; not the whole class, but the ones a text is likely to hold.
bool knownUnprintable(char32_t cp) {
  return (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
         (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || (cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF || cp == 0xE0001 ||
         (cp >= 0xE0020 && cp <= 0xE007F) || cp >= 0xF0000;
}

// Printable characters that must stand as they are, not as \u escapes.
bool knownPrintable(char32_t cp) { return (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD) || cp == 0x20AC || cp == 0xFFFD; }

// Reads back a text the dump quoted, checking that each character is shown
// the way the dump shows it. Returns what is wrong, or null; `out` gets the
// bytes read back, `strayBytes` the places of the bytes shown as \x80 to \xff.
const char* unquoteDump(std::string_view quoted, std::string& out, std::vector<size_t>& strayBytes) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return "not in double quotes";
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  for (size_t i = 0; i < inner.size();) {
    const auto b = static_cast<unsigned char>(inner[i]);
    if (b == '"') return "raw double quote";
    if (b < 0x20 || b == 0x7F) return "raw control byte";
    if (b >= 0x80) {
      char32_t cp = 0;
      const size_t n = validSequenceLength(inner, i, &cp);
      if (n == 0) return "raw broken UTF-8";
      if (knownUnprintable(cp)) return "unprintable character shown as it is";
      out.append(inner.substr(i, n));
      i += n;
      continue;
    }
    if (b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (i + 1 >= inner.size()) return "lone backslash";
    const char e = inner[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case 'x': {
        const int64_t v = hexAt(inner, i, 2);
        if (v < 0) return "bad \\x escape";
        if ((v >= 0x07 && v <= 0x0D) || (v >= 0x20 && v < 0x7F)) return "\\x for a character with another form";
        if (v >= 0x80) strayBytes.push_back(out.size());
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
      case 'u':
      case 'U': {
        const size_t digits = e == 'u' ? 4 : 8;
        const int64_t v = hexAt(inner, i, digits);
        if (v < 0) return "bad \\u or \\U escape";
        const auto cp = static_cast<char32_t>(v);
        if (e == 'u' && cp < 0x80) return "\\u for an ASCII character";
        if (e == 'U' && (cp <= 0xFFFF || cp > 0x10FFFF)) return "\\U outside U+10000 to U+10FFFF";
        if (cp >= 0xD800 && cp <= 0xDFFF) return "escaped surrogate half";
        if (knownPrintable(cp)) return "printable character escaped";
        appendUTF8(out, cp);
        i += digits;
        continue;
      }
      default: return "unknown escape";
    }
  }
  return nullptr;
}

// Walks the dump line by line against the record, so that every field is
// looked at under its own name: a secret can only show as "***", whatever
// the other fields hold.
class DumpChecker {
public:
  explicit DumpChecker(std::string_view dump) : dump_(dump), rest_(dump) {
    if (dump.empty() || dump.back() != '\n') fail("does not end with a line feed");
  }

  // A line of `indent` blanks and then the pieces, nothing else.
  void exact(int indent, std::initializer_list<std::string_view> pieces) {
    std::string_view line = next(indent);
    for (const auto p : pieces)
      if (!consume(line, p)) fail("expected \"" + std::string(p) + "\"");
    if (!line.empty()) fail("more than expected");
  }

  void enumeration(int indent, std::string_view name, std::string_view label, std::string_view value) {
    exact(indent, {name, ": (", label, ") ", value, ","});
  }

  void text(int indent, std::string_view name, std::string_view value, bool last) {
    std::string_view line = next(indent);
    if (!consume(line, name) || !consume(line, ": (string) ")) fail("expected " + std::string(name) + ": (string)");
    if (!last && !line.ends_with(',')) fail(std::string(name) + " has no comma");
    if (!last) line.remove_suffix(1);
    if (!value.empty()) {
      size_t length = 0;
      const bool hasLength = consume(line, "(len=") && !line.starts_with('0') && readNumber(line, length) &&
                             consume(line, ") ") && length == value.size();
      if (!hasLength) fail(std::string(name) + " does not show its length in bytes");
    }
    back_.clear();
    strayBytes_.clear();
    if (const char* wrong = unquoteDump(line, back_, strayBytes_)) fail(std::string(name) + ": " + wrong);
    if (back_ != value) fail(std::string(name) + " does not read back as the field's value");
    for (const size_t p : strayBytes_)
      if (validSequenceLength(back_, p) != 0) fail(std::string(name) + ": valid UTF-8 shown byte by byte");
  }

  // A line `head`, an address, `tail`; returns the address.
  std::string_view address(int indent, std::string_view head, std::string_view tail) {
    std::string_view line = next(indent);
    if (!consume(line, head) || !line.ends_with(tail))
      fail("expected " + std::string(head) + "0x..." + std::string(tail));
    line.remove_suffix(tail.size());
    if (!consume(line, "0x") || line.empty() || line[0] == '0') fail("address is not 0x and a non-zero number");
    for (const char c : line)
      if (hexValue(c) < 0) fail("address is not lower-case hex");
    return line;
  }

  void end() {
    if (!rest_.empty()) fail("lines after the end");
  }

  [[noreturn]] void fail(const std::string& why) {
    finding("dump", "line " + std::to_string(lines_) + ": " + why, dump_);
  }

private:
  // The next line, past its indentation, which must be `indent` blanks.
  std::string_view next(int indent) {
    if (rest_.empty()) fail("ends early");
    const size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    ++lines_;
    const auto n = static_cast<size_t>(indent);
    if (line.size() < n || line.find_first_not_of(' ') != n) fail("not indented by " + std::to_string(indent));
    return line.substr(n);
  }

  static bool readNumber(std::string_view& text, size_t& value) {
    size_t digits = 0;
    value = 0;
    while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9')
      value = value * 10 + static_cast<size_t>(text[digits++] - '0');
    text.remove_prefix(digits);
    return digits > 0;
  }

  std::string_view dump_;
  std::string_view rest_;
  int lines_ = 0;
  std::string back_;
  std::vector<size_t> strayBytes_;
};

void checkDump(std::string_view dump, const Controller& c) {
  DumpChecker d(dump);
  std::string_view addresses[3];
  size_t count = 0;
  addresses[count++] = d.address(0, "(*Controller)(", ")({");
  d.text(1, "ServerURL", c.ServerURL, false);
  d.enumeration(1, "Language", "LanguageType", languageText(c.Language.Value));
  d.enumeration(1, "LogoImage", "LogoImageType", logoText(c.LogoImage.Value));
  d.exact(1, {"WiFi: (WiFiConfig) {"});
  d.text(2, "SSID", c.WiFi.SSID, false);
  d.text(2, "Password", shown(c.WiFi.Password), false);
  d.enumeration(2, "Type", "WiFiType", wifiTypeText(c.WiFi.Type.Value));
  d.text(2, "Identity", c.WiFi.Identity, false);
  d.text(2, "EapUsername", c.WiFi.EapUsername, false);
  d.text(2, "EapPassword", shown(c.WiFi.EapPassword), true);
  d.exact(1, {"},"});
  d.exact(1, {"Authorization: (AuthorizationConfig) {"});
  d.enumeration(2, "Type", "AuthorizationType", authorizationText(c.Authorization.Type.Value));
  if (const auto& o = c.Authorization.OAuthPassword) {
    addresses[count++] = d.address(2, "OAuthPassword: (*OAuthPasswordConfig)(", ")({");
    d.text(3, "TokenURL", o->TokenURL, false);
    d.text(3, "RefreshURL", o->RefreshURL, false);
    d.text(3, "ClientID", o->ClientID, false);
    d.text(3, "ClientSecret", shown(o->ClientSecret), false);
    d.text(3, "GrantType", o->GrantType, false);
    d.text(3, "Username", o->Username, false);
    d.text(3, "Password", shown(o->Password), true);
    d.exact(2, {"}),"});
  } else {
    d.exact(2, {"OAuthPassword: (*OAuthPasswordConfig)(<absent>),"});
  }
  if (const auto& t = c.Authorization.Token) {
    addresses[count++] = d.address(2, "Token: (*TokenConfig)(", ")({");
    d.text(3, "Token", shown(t->Token), true);
    d.exact(2, {"})"});
  } else {
    d.exact(2, {"Token: (*TokenConfig)(<absent>)"});
  }
  d.exact(1, {"}"});
  d.exact(0, {"})"});
  d.end();
  for (size_t i = 0; i < count; ++i)
    for (size_t j = i + 1; j < count; ++j)
      if (addresses[i] == addresses[j]) d.fail("two records share an address");
}

// --- the pipeline --------------------------------------------------------------

// What the driver does with a loaded record, up to the device link.
void runPipeline(const Controller& config) {
  static Steps expected;
  static StringStream out;
  static LogCapture log;

  if (!isMaskedCopy(maskSecrets(config), config)) finding("maskSecrets", "changes more or less than the five secrets");

  out.Data.clear();
  out.Writes = 0;
  dumpConfig(config, out);
  if (out.Writes != 1) finding("dump", "not written in one write", out.Data);
  checkDump(out.Data, config);

  auto message = marshalConfigToJSON(config);
  if (!message) finding("marshalConfigToJSON", message.error().message());
  expectMessage(expected, config, false);
  checkMessage("device message", *message, expected);

  log.Err.Data.clear();
  log.Err.Writes = 0;
  {
    ScopedProcessLogger scope(log.Log);
    processLogger().setThreshold(LogLevel::Debug);
    auto display = marshalConfigToJSON(maskSecrets(config));
    logInfo().msgf("JSON config: %s", {display ? *display : std::string()});
  }
  if (log.Err.Writes != 1 || log.Exits != 0) finding("JSON config entry", "not one write, or an exit", log.Err.Data);
  expectMessage(expected, config, true);
  checkLogLine(log.Err.Data, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);

  LoadReport report;
  auto config = decodeConfig(document, &report);
  // The report names the file in every text, tells where a failed load
  // stopped, and keeps a bounded number of warnings.
  if (report.Stop.empty() != config.has_value()) finding("decodeConfig", "a place told for a load that did not fail");
  if (report.Warnings.size() > 21) finding("decodeConfig", "more warnings than the bound");
  for (const std::string& text : report.Warnings)
    if (!text.starts_with("config.toml")) finding("decodeConfig", "a warning that names no file: " + text);
  if (!config && !report.Stop.starts_with("config.toml"))
    finding("decodeConfig", "a place that names no file: " + report.Stop);
  if (!config) {
    const std::string message = config.error().message();
    if (!startsWithAny(message, {"toml: ", "strict mode: ", "unhandled part: ", "unhandled kv part: "}))
      finding("decodeConfig", "unexpected error text: " + message);
  } else {
    runPipeline(*config);
  }
  runPipeline(rawRecord(document));

  auto tree = toml::decodeDocument(document);
  if (!tree && !tree.error().message().starts_with("toml: "))
    finding("decodeDocument", "unexpected error text: " + tree.error().message());
  return 0;
}
