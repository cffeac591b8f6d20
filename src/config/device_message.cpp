#include "config/device_message.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace {

class ObjectWriter {
public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }

  // Starts a member and returns the buffer to write its value into.
  std::string& member(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;  // keys are lower case and underscores: nothing to escape
    out_ += "\":";
    return out_;
  }
  void text(std::string_view key, std::string_view value) { appendJSONString(member(key), value); }
  void textUnlessEmpty(std::string_view key, std::string_view value) {
    if (!value.empty()) text(key, value);
  }
  template <class Enum>
  void enumeration(std::string_view key, const Enum& value) {
    text(key, value.MarshalText().value_or(std::string()));
  }

private:
  std::string& out_;
  bool first_ = true;
};

void writeWiFi(std::string& out, const WiFiConfig& wifi) {
  ObjectWriter o(out);
  o.text("ssid", wifi.SSID);
  o.text("password", wifi.Password);
  o.enumeration("type", wifi.Type);
  o.textUnlessEmpty("identity", wifi.Identity);
  o.textUnlessEmpty("eap_username", wifi.EapUsername);
  o.textUnlessEmpty("eap_password", wifi.EapPassword);
}

void writeOAuthPassword(std::string& out, const OAuthPasswordConfig& oauth) {
  ObjectWriter o(out);
  o.text("token_url", oauth.TokenURL);
  o.text("refresh_url", oauth.RefreshURL);
  o.text("client_id", oauth.ClientID);
  o.text("client_secret", oauth.ClientSecret);
  o.text("grant_type", oauth.GrantType);
  o.text("username", oauth.Username);
  o.text("password", oauth.Password);
}

void writeAuthorization(std::string& out, const AuthorizationConfig& auth) {
  ObjectWriter o(out);
  o.enumeration("type", auth.Type);
  if (auth.OAuthPassword) writeOAuthPassword(o.member("oauth_password"), *auth.OAuthPassword);
  if (auth.Token) {
    ObjectWriter token(o.member("token"));
    token.text("token", auth.Token->Token);
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      auto d = utf8::decode(text.substr(i));
      if (d.Result != utf8::Status::Valid) {
        out += "\\ufffd";
        i += 1;
      } else if (d.CodePoint == 0x2028 || d.CodePoint == 0x2029) {
        out += d.CodePoint == 0x2028 ? "\\u2028" : "\\u2029";
        i += d.Length;
      } else {
        out.append(text.substr(i, d.Length));
        i += d.Length;
      }
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (b < 0x20) {
          out += "\\u";
          appendHex(out, b, 4);
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
}

Expected<std::string> marshalConfigToJSON(const Controller& config) {
  std::string out;
  out.reserve(256);
  {
    ObjectWriter o(out);
    o.text("server_url", config.ServerURL);
    o.enumeration("language", config.Language);
    o.enumeration("logo_image", config.LogoImage);
    writeWiFi(o.member("wifi"), config.WiFi);
    writeAuthorization(o.member("authorization"), config.Authorization);
  }
  return out;
}
