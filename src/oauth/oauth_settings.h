// An account's OAuth settings, the defaults each provider brings, and the
// endpoints they lead to.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

enum class OAuthProvider { kMicrosoft, kGoogle, kCustom };
enum class OAuthFlow { kDevice, kAuthorizationCode, kClientCredentials };

struct OAuthEndpoints {
  std::string token;
  std::string device;     // empty: the server offers no device flow
  std::string authorize;  // empty: no authorization code flow
};

struct OAuthSettings {
  OAuthProvider provider = OAuthProvider::kCustom;
  std::string clientId;
  std::string tenant;               // Microsoft only; empty: the flow's default
  std::vector<std::string> scopes;  // empty: the provider's default
  std::string issuer;               // custom: its discovery document gives the endpoints
  OAuthEndpoints endpoints;         // each one given here wins over any other
  std::optional<OAuthFlow> flow;    // none: the provider's default
  std::string certificateKeyFile;   // PEM private key: a signed client assertion
  std::string certificateFile;      // PEM certificate of that key, for its thumbprint
  std::string caFile;               // PEM CAs of a private server; empty: the system's
  std::chrono::milliseconds timeLimit{std::chrono::seconds(30)};  // per request
};

// "microsoft" (or "microsoft365"), "google", "custom"; none for another word.
std::optional<OAuthProvider> ParseOAuthProvider(std::string_view name);
// "device", "authorization_code", "client_credentials"; none for another word.
std::optional<OAuthFlow> ParseOAuthFlow(std::string_view name);
// Splits one string of scopes at blanks.
std::vector<std::string> SplitScopes(std::string_view scopes);
std::string JoinScopes(const std::vector<std::string>& scopes);

OAuthFlow EffectiveFlow(const OAuthSettings& settings);
std::vector<std::string> EffectiveScopes(const OAuthSettings& settings);
// The endpoints the provider's name and the explicit settings give, without
// discovery. Throws OAuthClientError (kSettings) for a client credentials flow of
// Microsoft without a tenant.
OAuthEndpoints KnownEndpoints(const OAuthSettings& settings);

}  // namespace quillo
