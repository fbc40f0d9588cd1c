// Requests to the token endpoint: refresh, client credentials, code
// redemption and device polling, and the mapping of its answers to tokens
// or typed errors.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "oauth/http_client.h"
#include "oauth/oauth_client_error.h"
#include "util/secret.h"

namespace quillo {

using WallClock = std::chrono::system_clock;

struct TokenResponse {
  Secret accessToken;
  Secret refreshToken;  // empty when the server issued none (keep the old one)
  WallClock::time_point expiresAt;
  std::string scope;  // as granted; empty when the server did not say
};

// How the client proves itself: not at all (a public client), with a secret,
// or with an RS256 client assertion signed by a key (PEM files).
struct ClientAuthentication {
  Secret secret;
  std::string keyFile;
  std::string certificateFile;
};

class TokenClient {
 public:
  // http must outlive the client; now gives the wall clock for expiry times
  // and the assertion's validity.
  TokenClient(HttpClient& http, std::string endpoint, std::string clientId,
              ClientAuthentication authentication, WallClock::time_point (*now)() = WallClock::now);

  // Each throws OAuthClientError: kInvalidGrant, kAccessDenied, kExpiredDeviceCode,
  // kAuthorizationPending, kSlowDown, kServerRefused, kMalformedResponse and
  // the HttpClient's kinds.
  TokenResponse Refresh(std::string_view refreshToken, const std::vector<std::string>& scopes);
  TokenResponse ClientCredentials(const std::vector<std::string>& scopes);
  TokenResponse RedeemCode(std::string_view code, std::string_view verifier,
                           std::string_view redirectUri);
  TokenResponse PollDevice(std::string_view deviceCode);

  const std::string& Endpoint() const { return endpoint_; }

 private:
  TokenResponse Request(std::vector<FormField> fields);

  HttpClient& http_;
  std::string endpoint_;
  std::string clientId_;
  ClientAuthentication authentication_;
  WallClock::time_point (*now_)();
};

// The OAuthClientError for an answer of status with this body that is no token:
// the server's "error" code mapped to a Kind, its AADSTS number picked out.
OAuthClientError TokenEndpointError(std::string_view endpoint, long status, std::string_view body);

}  // namespace quillo
