// The SMTP client with TLS wired in: setting Encryption to kStartTls or
// kImplicit is all a caller does to encrypt the session. The smtp layer stays
// free of OpenSSL; this layer joins it to the tls layer.
#pragma once

#include "smtp/smtp_client.h"
#include "tls/tls_settings.h"

namespace quillo {

// Secures a plain transport with a TlsIOHandler that checks the server as
// settings say; what SmtpClient::SetTlsWrapper takes.
TlsWrapper MakeTlsWrapper(TlsSettings settings);

// An SmtpClient whose STARTTLS and implicit TLS run over OpenSSL. By default
// the server's certificate must chain to the system's trusted CAs and name
// Host(); Tls() chooses another check.
class MailClient : public SmtpClient {
 public:
  // Installs the wrapper; no I/O.
  MailClient();

  // How the server is checked. An empty host there means Host(), as it is at
  // the handshake.
  TlsSettings& Tls() { return tls_; }
  const TlsSettings& Tls() const { return tls_; }
  void SetTls(TlsSettings settings) { tls_ = std::move(settings); }

 private:
  TlsSettings tls_;
};

}  // namespace quillo
