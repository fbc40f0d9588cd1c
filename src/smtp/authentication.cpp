// Authentication of the SMTP session: which schemes the server offers and
// the exchange of the configured one.
#include "coders/base64_encoder.h"
#include "smtp/smtp_client.h"

namespace quillo {

bool SmtpClient::IsAuthSchemeOffered(AuthMethod method) const {
  return method == AuthMethod::atLogin && capabilities_.OffersAuth("LOGIN");
}

bool SmtpClient::Authenticate() {
  bool done = false;
  if (authenticationType_ == AuthMethod::atLogin) {
    SendCommand("AUTH LOGIN", {334});
    SendCommand(EncodeOnce<Base64Encoder>(username_), {334}, Shown{"<user name>"});
    SendCommand(EncodeOnce<Base64Encoder>(password_), {235}, Shown{"<password>"});
    done = true;
  }
  authDone_ = true;
  return done;
}

}  // namespace quillo
