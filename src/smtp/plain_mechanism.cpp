// PLAIN (RFC 4616): NUL, the user name, NUL, the password.
#include <utility>

#include "smtp/auth_mechanisms.h"

namespace quillo {

AuthExchangeEnd RunPlainExchange(SmtpClient& session, std::string_view user,
                                 const Secret& password) {
  // The response itself is wiped at the end of this statement.
  Secret base64 = Base64Response(PlainResponse(user, password));
  return RunInitialResponseExchange(session, SaslMechanism::kPlain, std::move(base64));
}

}  // namespace quillo
