// What --check learned of a server, and the lines it prints of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "smtp/capabilities.h"
#include "smtp/smtp_client.h"
#include "smtp/transcript.h"

namespace quillo {

// How the login of a check went.
enum class LoginResult {
  kNotTried,     // no credentials given
  kAccepted,     // the server took them
  kRejected,     // the server ended the exchange without taking them
  kNoMechanism,  // the server offers no mechanism for them
  kFailed,       // the exchange broke off (a lost connection, a time limit)
};

struct ServerReport {
  std::string host;
  uint16_t port = 0;
  TlsMode encryption = TlsMode::kNone;
  // What the handshake agreed on; nothing without TLS.
  std::optional<TlsDetails> tls;
  // False when the server refused EHLO and took HELO: it offers nothing.
  bool ehlo = true;
  // What the last EHLO reply offered.
  Capabilities capabilities;
  LoginResult login = LoginResult::kNotTried;
  std::string user;
  std::string mechanism;  // as the server names it ("PLAIN"); "" when none ran
};

// One "Label: value" line per fact, the values aligned: the server, TLS
// and the certificate, the size limit, the AUTH mechanisms, PIPELINING,
// CHUNKING, 8BITMIME, SMTPUTF8, DSN, STARTTLS, REQUIRETLS when offered, and
// the login. What came from the server shows control bytes as "\xNN".
std::string FormatServerReport(const ServerReport& report);

}  // namespace quillo
