// The AUTH exchanges of the SASL mechanisms, each run over the session's
// SendCommand. A line that carries the secret, or anything made from it, goes
// out with a placeholder for the transcript; its buffers are wiped.
//
// Each exchange reads every reply whatever its code and stops at the first
// that does not continue it; the caller then finds that reply in LastReply.
// Connection failures pass out; SaslCredentialError passes out before
// anything is written when a field holds a separator byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "smtp/sasl.h"
#include "util/secret.h"

namespace quillo {

class SmtpClient;

// How an exchange ended.
struct AuthExchangeEnd {
  // The server accepted the credentials (235 at the end of the exchange).
  bool accepted = false;
  // The error an OAuth server reported in a challenge before its final reply.
  std::optional<OAuthError> challengeError;
};

// LOGIN: AUTH LOGIN, 334, the user name, 334, the password, 235.
AuthExchangeEnd RunLoginExchange(SmtpClient& session, std::string_view user,
                                 const Secret& password);

// PLAIN (RFC 4616) with an initial response, or after a 334 when that line
// would be too long.
AuthExchangeEnd RunPlainExchange(SmtpClient& session, std::string_view user,
                                 const Secret& password);

// XOAUTH2 like PLAIN; an error challenge is answered with an empty line.
AuthExchangeEnd RunXOAuth2Exchange(SmtpClient& session, std::string_view user, const Secret& token);

// OAUTHBEARER (RFC 7628) like PLAIN, naming the server's host and port; an
// error challenge is answered with "AQ==".
AuthExchangeEnd RunOAuthBearerExchange(SmtpClient& session, std::string_view user,
                                       std::string_view host, uint16_t port, const Secret& token);

// The exchange the last three share: the opening (initial response or, when
// too long, the response after a 334), then at most one challenge answered as
// ChallengeAnswer says and a further one cancelled with "*".
AuthExchangeEnd RunInitialResponseExchange(SmtpClient& session, SaslMechanism mechanism,
                                           Secret base64Response);

}  // namespace quillo
