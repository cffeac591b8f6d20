#include "output/dump.h"

#include <cstdint>

#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace {

// "0x" and the location in lower-case hex without leading zeros.
void appendAddress(std::string& out, const void* record) {
  const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
  int width = 1;
  while (width < 16 && (value >> (width * 4)) != 0) ++width;
  out += "0x";
  appendHex(out, value, width);
}

void appendEscape(std::string& out, char letter, uint32_t value, int width) {
  out += '\\';
  out += letter;
  appendHex(out, value, width);
}

// Walks the record tree. Only the current depth is kept; each record opens
// one level deeper than the line that holds it and closes at that line's level.
class DumpWriter {
public:
  explicit DumpWriter(std::string& out) : out_(out) {}

  void root(const Controller& c) {
    out_ += "(*Controller)(";
    appendAddress(out_, &c);
    out_ += ")(";
    open();
    field("ServerURL", c.ServerURL);
    field("Language", "LanguageType", c.Language.String());
    field("LogoImage", "LogoImageType", c.LogoImage.String());
    name("WiFi");
    wifi(c.WiFi);
    next();
    name("Authorization");
    authorization(c.Authorization);
    last();
    close();
    out_ += ")\n";
  }

private:
  void wifi(const WiFiConfig& w) {
    out_ += "(WiFiConfig) ";
    open();
    field("SSID", w.SSID);
    field("Password", w.Password);
    field("Type", "WiFiType", w.Type.String());
    field("Identity", w.Identity);
    field("EapUsername", w.EapUsername);
    name("EapPassword");
    text(w.EapPassword);
    last();
    close();
  }

  void authorization(const AuthorizationConfig& a) {
    out_ += "(AuthorizationConfig) ";
    open();
    field("Type", "AuthorizationType", a.Type.String());
    name("OAuthPassword");
    optional("(*OAuthPasswordConfig)", a.OAuthPassword, [this](const OAuthPasswordConfig& o) {
      field("TokenURL", o.TokenURL);
      field("RefreshURL", o.RefreshURL);
      field("ClientID", o.ClientID);
      field("ClientSecret", o.ClientSecret);
      field("GrantType", o.GrantType);
      field("Username", o.Username);
      name("Password");
      text(o.Password);
      last();
    });
    next();
    name("Token");
    optional("(*TokenConfig)", a.Token, [this](const TokenConfig& t) {
      name("Token");
      text(t.Token);
      last();
    });
    last();
    close();
  }

  template <class Record, class Body>
  void optional(std::string_view label, const std::optional<Record>& record, Body body) {
    out_ += label;
    out_ += '(';
    if (!record) {
      out_ += "<absent>)";
      return;
    }
    appendAddress(out_, &*record);
    out_ += ")(";
    open();
    body(*record);
    close();
    out_ += ')';
  }

  void open() {
    out_ += "{\n";
    ++depth_;
  }
  void close() {
    --depth_;
    indent();
    out_ += '}';
  }
  void indent() { out_.append(static_cast<size_t>(depth_), ' '); }
  void name(std::string_view n) {
    indent();
    out_ += n;
    out_ += ": ";
  }
  // Ends a field line; the last field of a record has no comma.
  void next() { out_ += ",\n"; }
  void last() { out_ += '\n'; }

  void field(std::string_view n, std::string_view value) {
    name(n);
    text(value);
    next();
  }
  void field(std::string_view n, std::string_view label, std::string_view enumText) {
    name(n);
    out_ += '(';
    out_ += label;
    out_ += ") ";
    out_ += enumText;
    next();
  }

  void text(std::string_view value) {
    out_ += "(string) ";
    if (!value.empty()) {
      out_ += "(len=";
      out_ += std::to_string(value.size());
      out_ += ") ";
    }
    appendQuoted(out_, value);
  }

  std::string& out_;
  int depth_ = 0;
};

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    // Most texts are plain ASCII, which needs no table look-up.
    const auto b = static_cast<unsigned char>(text[0]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      text.remove_prefix(1);
      continue;
    }
    const auto d = utf8::decode(text);
    if (d.Result != utf8::Status::Valid) {
      // A cut sequence is shown byte by byte, like any other stray byte.
      appendEscape(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = d.CodePoint;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          appendEscape(out, 'x', c, 2);
        else if (unicode::isPrintable(c))
          out += text.substr(0, d.Length);
        else if (c <= 0xFFFF)
          appendEscape(out, 'u', c, 4);
        else
          appendEscape(out, 'U', c, 8);
    }
    text.remove_prefix(d.Length);
  }
  out += '"';
}

std::string configDumpText(const Controller& config) {
  // The addresses shown are those of this copy's records.
  const Controller masked = maskSecrets(config);
  std::string out;
  out.reserve(1024);
  DumpWriter(out).root(masked);
  return out;
}

void dumpConfig(const Controller& config, OutputStream& out) { out.write(configDumpText(config)); }
