/*
 * Talks to an OAuth token endpoint for each grant the client uses. Refresh, ClientCredentials,
 * RedeemCode and PollDevice only build their grant fields. Request adds the client id and then
 * either a signed client assertion or the client secret, posts the form, and turns the answer into
 * a TokenResponse or throws. TokenEndpointError turns an error answer into an OAuthClientError
 * carrying the kind, the server's error code and any Microsoft AADSTS number.
 */
#include "oauth/token_client.h"

#include <nlohmann/json.hpp>
#include <regex>

#include "oauth/client_assertion.h"
#include "oauth/oauth_client_error.h"
#include "oauth/oauth_settings.h"
#include "oauth/oauth_texts.h"
#include "util/strings.h"

namespace quillo {
namespace {

using Json = nlohmann::json;

// Descriptions are the server's words: one line, not too long.
std::string Clipped(std::string text) {
  // Example: a description followed by a trace on the next line keeps only the first line, and a
  // 500-character one keeps 300.
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.size() > 300) text.resize(300);
  return text;
}

OAuthClientError::Kind KindOf(std::string_view error) {
  using Kind = OAuthClientError::Kind;
  if (error == "invalid_grant") return Kind::kInvalidGrant;
  if (error == "access_denied") return Kind::kAccessDenied;
  if (error == "expired_token") return Kind::kExpiredDeviceCode;
  if (error == "authorization_pending") return Kind::kAuthorizationPending;
  if (error == "slow_down") return Kind::kSlowDown;
  // Any other code, such as invalid_client or invalid_scope, becomes kServerRefused.
  return Kind::kServerRefused;
}

}  // namespace

OAuthClientError TokenEndpointError(std::string_view endpoint, long status, std::string_view body) {
  const Json json = Json::parse(body, nullptr, false);
  // A body that is no JSON object, or has no string error, becomes kMalformedResponse with the
  // HTTP status.
  if (!json.is_object() || !json.contains("error") || !json["error"].is_string()) {
    return OAuthClientError(OAuthClientError::Kind::kMalformedResponse,
                            FormatText(oauth_text::kNotJson, {endpoint, std::to_string(status)}));
  }
  const std::string error = json["error"].get<std::string>();
  std::string description;
  if (json.contains("error_description") && json["error_description"].is_string()) {
    description = Clipped(json["error_description"].get<std::string>());
  }
  std::string azureCode;
  std::smatch match;
  static const std::regex kAadsts("AADSTS([0-9]+)");
  // Example: a description containing AADSTS700016 gives "700016". Only when the description has
  // no such number is the first error_codes entry used, so [50076] gives "50076".
  if (std::regex_search(description, match, kAadsts)) azureCode = match[1].str();
  if (azureCode.empty() && json.contains("error_codes") && json["error_codes"].is_array() &&
      !json["error_codes"].empty() && json["error_codes"][0].is_number_integer()) {
    azureCode = std::to_string(json["error_codes"][0].get<long long>());
  }
  return OAuthClientError(
      KindOf(error),
      FormatText(oauth_text::kRefused,
                 {endpoint, error, description.empty() ? "" : " (" + description + ")"}),
      error, azureCode);
}

TokenClient::TokenClient(HttpClient& http, std::string endpoint, std::string clientId,
                         ClientAuthentication authentication, WallClock::time_point (*now)())
    : http_(http),
      endpoint_(std::move(endpoint)),
      clientId_(std::move(clientId)),
      authentication_(std::move(authentication)),
      now_(now) {}

TokenResponse TokenClient::Refresh(std::string_view refreshToken,
                                   const std::vector<std::string>& scopes) {
  std::vector<FormField> fields{{"grant_type", "refresh_token"},
                                {"refresh_token", std::string(refreshToken)}};
  // With no scope field the server keeps the scope of the original grant.
  if (!scopes.empty()) fields.push_back({"scope", JoinScopes(scopes)});
  return Request(std::move(fields));
}

TokenResponse TokenClient::ClientCredentials(const std::vector<std::string>& scopes) {
  std::vector<FormField> fields{{"grant_type", "client_credentials"}};
  if (!scopes.empty()) fields.push_back({"scope", JoinScopes(scopes)});
  return Request(std::move(fields));
}

TokenResponse TokenClient::RedeemCode(std::string_view code, std::string_view verifier,
                                      std::string_view redirectUri) {
  // The redirect URI must equal the one in the authorization request; Login passes the same
  // listener URI to both.
  return Request({{"grant_type", "authorization_code"},
                  {"code", std::string(code)},
                  {"code_verifier", std::string(verifier)},
                  {"redirect_uri", std::string(redirectUri)}});
}

TokenResponse TokenClient::PollDevice(std::string_view deviceCode) {
  return Request({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                  {"device_code", std::string(deviceCode)}});
}

TokenResponse TokenClient::Request(std::vector<FormField> fields) {
  // Every grant carries client_id, also when a secret or assertion follows.
  fields.push_back({"client_id", clientId_});
  // A key file wins over a secret: with both, only the assertion is sent, signed for this endpoint
  // at the current time.
  if (!authentication_.keyFile.empty()) {
    fields.push_back(
        {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"});
    fields.push_back(
        {"client_assertion", MakeClientAssertion(clientId_, endpoint_, authentication_.keyFile,
                                                 authentication_.certificateFile, now_())});
  } else if (!authentication_.secret.Empty()) {
    fields.push_back({"client_secret", std::string(authentication_.secret.View())});
  }
  HttpResponse response = http_.PostForm(endpoint_, std::move(fields));
  // The body may hold tokens, so it is kept in a Secret from here on.
  const Secret body(std::move(response.body));
  // Any status but 200 is handled as an error, whatever the body says.
  if (response.status != 200) throw TokenEndpointError(endpoint_, response.status, body.View());
  Json json = Json::parse(body.View(), nullptr, false);
  if (!json.is_object()) {
    throw OAuthClientError(OAuthClientError::Kind::kMalformedResponse,
                           FormatText(oauth_text::kNotJson, {endpoint_, "200"}));
  }
  // A 200 answer that still names an error is handled like a refusal.
  if (json.contains("error")) throw TokenEndpointError(endpoint_, response.status, body.View());
  if (!json.contains("access_token") || !json["access_token"].is_string() ||
      json["access_token"].get_ref<const std::string&>().empty()) {
    throw OAuthClientError(OAuthClientError::Kind::kMalformedResponse,
                           FormatText(oauth_text::kNoAccessToken, {endpoint_}));
  }
  TokenResponse token;
  token.accessToken = Secret(std::move(json["access_token"].get_ref<std::string&>()));
  if (json.contains("refresh_token") && json["refresh_token"].is_string()) {
    token.refreshToken = Secret(std::move(json["refresh_token"].get_ref<std::string&>()));
  }
  // Without expires_in a token is taken to live an hour, what the big
  // providers give; a string number is accepted as some servers send one.
  long long seconds = 3600;
  if (json.contains("expires_in")) {
    const Json& value = json["expires_in"];
    // Example: the string "3599" gives now plus 3599 seconds. Text that is no number throws, while
    // a floating value or another type keeps 3600.
    if (value.is_number_integer()) {
      seconds = value.get<long long>();
    } else if (value.is_string()) {
      try {
        seconds = std::stoll(value.get<std::string>());
      } catch (const std::exception&) {
        throw OAuthClientError(OAuthClientError::Kind::kMalformedResponse,
                               FormatText(oauth_text::kNotJson, {endpoint_, "200"}));
      }
    }
  }
  token.expiresAt = now_() + std::chrono::seconds(seconds);
  if (json.contains("scope") && json["scope"].is_string()) {
    token.scope = json["scope"].get<std::string>();
  }
  // The token was moved into the Secret; wiping the JSON string clears whatever it may still hold.
  WipeString(json["access_token"].get_ref<std::string&>());
  return token;
}

}  // namespace quillo
