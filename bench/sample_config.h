/*
 * Supplies the filled-in record that several benchmarks encode, dump or log, so that they work on
 * the same data. It is inline because more than one source file includes it.
 */
#pragma once

#include "config/controller.h"

// A record as an installer fills it: OAuth password grant, EAP Wi-Fi, and a
// few characters that the encoders escape.
inline Controller typicalConfig() {
  Controller c;
  c.ServerURL = "https://devices.example.org/api/v2/";
  c.Language.UnmarshalText("ca");
  c.LogoImage.UnmarshalText("sotavi_quendorlash");
  c.WiFi.SSID = "Workshop \"B\" <5G>";
  c.WiFi.Password = "s3cr3t-passw0rd";
  c.WiFi.Type.UnmarshalText("wpa2_eap");
  c.WiFi.Identity = "installer@example.org";
  c.WiFi.EapUsername = "installer";
  c.WiFi.EapPassword = "eap-pa\\ss";
  c.Authorization.Type.UnmarshalText("oauth_password");
  // Filled by position with seven strings, so two swapped values would still compile. In the last
  // one, the hyphen ends the hex escape, which would otherwise take in the digits after it.
  c.Authorization.OAuthPassword = OAuthPasswordConfig{"https://auth.example.org/oauth/token",
                                                      "https://auth.example.org/oauth/refresh",
                                                      "kiosk-01",
                                                      "0123456789abcdef0123456789abcdef",
                                                      "password",
                                                      "installer",
                                                      "Caf\xC3\xA9-2025"};
  return c;
}
