// LOGIN: the user name and the password, each in base64 after a 334.
#include "smtp/auth_mechanisms.h"
#include "smtp/smtp_client.h"

namespace quillo {

AuthExchangeEnd RunLoginExchange(SmtpClient& session, std::string_view user,
                                 const Secret& password) {
  AuthExchangeEnd end;
  if (session.SendCommand("AUTH LOGIN", kAnyReply) != 334) return end;
  if (session.SendCommand(Base64Response(Secret(user)).View(), kAnyReply, Shown{"<user name>"}) !=
      334) {
    return end;
  }
  end.accepted =
      session.SendCommand(Base64Response(password).View(), kAnyReply, Shown{"<password>"}) == 235;
  return end;
}

}  // namespace quillo
