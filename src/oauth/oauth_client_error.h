// The failures of the OAuth client. Callers act on Kind() and, for a refusal
// by the authorization server, on ServerError() (its "error" code) and
// AzureCode() (the AADSTS number Microsoft puts into its description).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/errors.h"

namespace quillo {

class OAuthClientError : public Exception {
 public:
  enum class Kind {
    kSettings,              // the account's OAuth settings are incomplete or wrong
    kInsecureEndpoint,      // plain http to a host other than loopback
    kTransport,             // no HTTP answer: connect, TLS or read failed
    kTimedOut,              // no answer within the time limit
    kMalformedResponse,     // an answer that is not the JSON it should be
    kServerRefused,         // the server answered with an OAuth error not below
    kInvalidGrant,          // refresh token expired or revoked: log in again
    kAccessDenied,          // the user or the tenant said no
    kExpiredDeviceCode,     // the device login was not completed in time
    kAuthorizationPending,  // the device login is not done yet (polling goes on)
    kSlowDown,              // polling too fast: wait longer
    kStateMismatch,         // the browser's answer does not carry our state
    kWrongAudience,         // a token for another API than SMTP
    kNotLoggedIn,           // no refresh token stored for the account
    kStore,                 // the token store cannot be read or written
  };
  OAuthClientError(Kind kind, std::string_view message, std::string serverError = {},
                   std::string azureCode = {})
      : Exception(message),
        kind_(kind),
        serverError_(std::move(serverError)),
        azureCode_(std::move(azureCode)) {}
  Kind ErrorKind() const { return kind_; }
  const std::string& ServerError() const { return serverError_; }
  const std::string& AzureCode() const { return azureCode_; }

 private:
  Kind kind_;
  std::string serverError_;
  std::string azureCode_;
};

}  // namespace quillo
