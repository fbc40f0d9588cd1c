/*
 * Turns provider names, flow names and scope strings into settings and derives what the settings
 * leave open. EffectiveFlow picks the flow, and EffectiveScopes picks the scopes, which for
 * Microsoft depend on that flow. KnownEndpoints builds the provider's fixed endpoints and then
 * lets each explicitly set endpoint win.
 */
#include "oauth/oauth_settings.h"

#include "oauth/oauth_client_error.h"
#include "oauth/oauth_texts.h"

namespace quillo {
namespace {

constexpr std::string_view kMicrosoftLogin = "https://login.microsoftonline.com/";

// Tenants naming no single directory; KnownEndpoints refuses them for client credentials.
bool IsGenericTenant(std::string_view tenant) {
  return tenant.empty() || tenant == "common" || tenant == "organizations" || tenant == "consumers";
}

}  // namespace

std::optional<OAuthProvider> ParseOAuthProvider(std::string_view name) {
  // "microsoft365" is a second name for the same provider.
  if (name == "microsoft" || name == "microsoft365") return OAuthProvider::kMicrosoft;
  if (name == "google") return OAuthProvider::kGoogle;
  if (name == "custom") return OAuthProvider::kCustom;
  return std::nullopt;
}

std::optional<OAuthFlow> ParseOAuthFlow(std::string_view name) {
  if (name == "device") return OAuthFlow::kDevice;
  if (name == "authorization_code") return OAuthFlow::kAuthorizationCode;
  if (name == "client_credentials") return OAuthFlow::kClientCredentials;
  return std::nullopt;
}

std::vector<std::string> SplitScopes(std::string_view scopes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < scopes.size()) {
    // Example: "a  b\tc" yields a, b and c; the empty word between two blanks is dropped, and an
    // empty or all-blank string gives no scopes.
    const std::size_t end = scopes.find_first_of(" \t\n", at);
    const std::string_view word = scopes.substr(at, end - at);
    if (!word.empty()) out.emplace_back(word);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

std::string JoinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const std::string& scope : scopes) {
    if (!out.empty()) out += ' ';
    out += scope;
  }
  return out;
}

OAuthFlow EffectiveFlow(const OAuthSettings& settings) {
  if (settings.flow) return *settings.flow;
  // Google grants the mail scope to no device; Microsoft and most servers do.
  return settings.provider == OAuthProvider::kGoogle ? OAuthFlow::kAuthorizationCode
                                                     : OAuthFlow::kDevice;
}

std::vector<std::string> EffectiveScopes(const OAuthSettings& settings) {
  // Explicit scopes replace the defaults whole; nothing is merged in.
  if (!settings.scopes.empty()) return settings.scopes;
  switch (settings.provider) {
    case OAuthProvider::kMicrosoft:
      if (EffectiveFlow(settings) == OAuthFlow::kClientCredentials) {
        return {"https://outlook.office365.com/.default"};
      }
      return {"https://outlook.office.com/SMTP.Send", "offline_access"};
    case OAuthProvider::kGoogle:
      return {"https://mail.google.com/"};
    case OAuthProvider::kCustom:
      break;
  }
  // A custom provider has no default scopes, and TokenClient then sends no scope field.
  return {};
}

OAuthEndpoints KnownEndpoints(const OAuthSettings& settings) {
  OAuthEndpoints known;
  if (settings.provider == OAuthProvider::kMicrosoft) {
    std::string tenant = settings.tenant;
    if (EffectiveFlow(settings) == OAuthFlow::kClientCredentials) {
      // App-only tokens come from the application's own directory only.
      if (IsGenericTenant(tenant))
        throw OAuthClientError(OAuthClientError::Kind::kSettings, oauth_text::kNoTenant);
    } else if (tenant.empty()) {
      // Delegated flows fall back to common, so tenant T gives the login base plus
      // T/oauth2/v2.0/token, devicecode and authorize.
      tenant = "common";
    }
    const std::string base = std::string(kMicrosoftLogin) + tenant + "/oauth2/v2.0/";
    known = {base + "token", base + "devicecode", base + "authorize"};
  } else if (settings.provider == OAuthProvider::kGoogle) {
    known = {"https://oauth2.googleapis.com/token", "https://oauth2.googleapis.com/device/code",
             "https://accounts.google.com/o/oauth2/v2/auth"};
  }
  // A custom provider starts with three empty endpoints that only these lines can fill; an empty
  // token endpoint sends Token to the stored one or to discovery.
  if (!settings.endpoints.token.empty()) known.token = settings.endpoints.token;
  if (!settings.endpoints.device.empty()) known.device = settings.endpoints.device;
  if (!settings.endpoints.authorize.empty()) known.authorize = settings.endpoints.authorize;
  return known;
}

}  // namespace quillo
