// XOAUTH2: the user name and the bearer token; the error challenge of a
// rejected token is answered with an empty line.
#include <utility>

#include "smtp/auth_mechanisms.h"

namespace quillo {

AuthExchangeEnd RunXOAuth2Exchange(SmtpClient& session, std::string_view user,
                                   const Secret& token) {
  // The response itself is wiped at the end of this statement.
  Secret base64 = Base64Response(XOAuth2Response(user, token));
  return RunInitialResponseExchange(session, SaslMechanism::kXOAuth2, std::move(base64));
}

}  // namespace quillo
