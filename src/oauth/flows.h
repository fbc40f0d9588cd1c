// Discovery and the two interactive logins: the device authorization grant
// and the authorization code grant with PKCE over a loopback redirect.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "oauth/http_client.h"
#include "oauth/oauth_settings.h"
#include "oauth/token_client.h"
#include "util/descriptor.h"

namespace quillo {

// The endpoints of settings: those given or known, the rest from the
// issuer's /.well-known/openid-configuration. Throws OAuthClientError: kSettings
// when no token endpoint can be had, and the HttpClient's kinds.
OAuthEndpoints ResolveEndpoints(HttpClient& http, const OAuthSettings& settings);

// The passing of time during polling, injected so tests do not wait.
class PollClock {
 public:
  virtual ~PollClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::seconds duration) = 0;
};
PollClock& RealPollClock();

struct DeviceAuthorization {
  Secret deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::chrono::seconds interval{5};
  std::chrono::seconds expiresIn{900};
};

// Asks the device endpoint for a user code. Throws OAuthClientError.
DeviceAuthorization StartDeviceAuthorization(HttpClient& http, const std::string& endpoint,
                                             const std::string& clientId,
                                             const std::vector<std::string>& scopes);
// Polls the token endpoint at the interval given, five seconds slower after
// each slow_down, until the user has answered. Throws OAuthClientError:
// kAccessDenied, kExpiredDeviceCode (also when the code's lifetime passes
// first) and the other refusals of the token endpoint.
TokenResponse PollDeviceToken(TokenClient& tokens, const DeviceAuthorization& device,
                              PollClock& clock);

// A listening socket on 127.0.0.1 at a port the system picks, which takes
// one request and closes.
class LoopbackListener {
 public:
  // Throws OAuthClientError (kTransport) when no socket can listen.
  static LoopbackListener Open();
  std::string RedirectUri() const;
  // Waits for one connection, reads its request line, answers a short page
  // and closes; gives the request's query. Throws OAuthClientError (kTimedOut).
  std::string AcceptOne(std::chrono::milliseconds timeLimit);

 private:
  LoopbackListener(Descriptor socket, int port) : socket_(std::move(socket)), port_(port) {}
  Descriptor socket_;
  int port_;
};

struct AuthorizationRequest {
  std::string url;    // for the user's browser
  std::string state;  // random; the answer must carry it back
  Secret verifier;    // PKCE
};

AuthorizationRequest MakeAuthorizationRequest(const std::string& endpoint,
                                              const std::string& clientId,
                                              const std::string& redirectUri,
                                              const std::vector<std::string>& scopes);
// The code in the query of the browser's answer. Throws OAuthClientError:
// kStateMismatch, kAccessDenied (or kServerRefused) for an error answer,
// kMalformedResponse without a code.
std::string CodeFromAnswer(std::string_view query, std::string_view expectedState);

}  // namespace quillo
