// OAUTHBEARER (RFC 7628): the user name, the server's host and port, and the
// bearer token; the error challenge of a rejected token is answered "AQ==".
#include <utility>

#include "smtp/auth_mechanisms.h"

namespace quillo {

AuthExchangeEnd RunOAuthBearerExchange(SmtpClient& session, std::string_view user,
                                       std::string_view host, uint16_t port, const Secret& token) {
  // The response itself is wiped at the end of this statement.
  Secret base64 = Base64Response(OAuthBearerResponse(user, host, port, token));
  return RunInitialResponseExchange(session, SaslMechanism::kOAuthBearer, std::move(base64));
}

}  // namespace quillo
