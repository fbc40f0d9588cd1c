// LOGIN: the user name and the password, each in base64 after a 334; no
// initial response, as servers expect.
#include "smtp/auth_mechanisms.h"
#include "smtp/smtp_client.h"

namespace quillo {

AuthExchangeEnd RunLoginExchange(SmtpClient& session, const SaslMechanismRow& row,
                                 const SaslCredentials& credentials) {
  AuthExchangeEnd end;
  if (session.SendCommand(AuthCommand(row.mechanism), kAnyReply) != 334) return end;
  if (session.SendCommand(Base64Response(Secret(credentials.user)).View(), kAnyReply,
                          Shown{"<user name>"}) != 334) {
    return end;
  }
  end.accepted = session.SendCommand(Base64Response(credentials.secret).View(), kAnyReply,
                                     Shown{"<password>"}) == 235;
  return end;
}

}  // namespace quillo
