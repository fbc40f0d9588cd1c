// quillo-oauth: what quillo runs for an account that logs in with OAuth.
// It takes one JSON request on standard input (settings and secrets, never
// on its argument list) and, for "token", prints the access token alone.
#pragma once

#include <iosfwd>
#include <string_view>

#include "oauth/flows.h"
#include "oauth/http_client.h"

namespace quillo {

// Exit codes of quillo-oauth.
inline constexpr int kOAuthExitFailure = 1;
inline constexpr int kOAuthExitBadRequest = 2;
// No login stored, or the stored one is no longer accepted.
inline constexpr int kOAuthExitLoginNeeded = 3;

// The request's fields:
//   action      "token" (default), "login" or "status"
//   account     the account's name, for the store's file and the texts
//   provider, client_id, tenant, scopes (array or string), issuer,
//   token_endpoint, device_endpoint, authorize_endpoint, flow,
//   client_certificate_key, client_certificate: the account's settings
//   ca_file              PEM CAs of a private authorization server
//   client_secret        the secret, when the application has one
//   token_store_command  a command that keeps the tokens instead of a file
//   token_store          the store's file (default under $XDG_STATE_HOME)
//   time_limit           seconds for each HTTP request (default 30)
//   login_time_limit     seconds the browser login may take (default 300)
//   refused              true: the server refused the last token, refresh it
// http, when given, replaces libcurl; clock replaces the real waits.
int RunOAuthProgram(std::string_view request, std::ostream& out, std::ostream& err,
                    HttpClient* http = nullptr, PollClock& clock = RealPollClock());

}  // namespace quillo
