// The table of SASL mechanisms: one row each, saying what the mechanism is
// called, what it carries, how it starts, how it answers an error challenge
// and how its refusal reads. Every other place (the names, --auth, the choice,
// the exchange, the failure reasons) reads the table. Adding a mechanism is
// an enumerator, a row in auth_mechanisms.cpp and a file of its own with its
// response or its exchange.
//
// Each exchange reads every reply whatever its code and stops at the first
// that does not continue it; the caller then finds that reply in LastReply.
// Connection failures pass out; SaslCredentialError passes out before
// anything is written when a field holds a separator byte. A line that
// carries the secret, or anything made from it, goes out with a placeholder
// for the transcript; its buffers are wiped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "smtp/auth_method.h"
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

// What an exchange takes from the session.
struct SaslCredentials {
  std::string_view user;
  const Secret& secret;   // the password or the token
  std::string_view host;  // the server's, as the session was given it
  uint16_t port = 0;
};

struct SaslMechanismRow;
// The response before base64; throws SaslCredentialError.
using InitialResponse = Secret (*)(const SaslCredentials& credentials);
using AuthExchange = AuthExchangeEnd (*)(SmtpClient& session, const SaslMechanismRow& row,
                                         const SaslCredentials& credentials);

struct SaslMechanismRow {
  SaslMechanism mechanism;
  AuthMethod method;
  // In AUTH commands and EHLO replies.
  std::string_view name;
  // What it carries. Rows of one kind stand in the order the usual choice
  // tries them.
  CredentialKind credential;
  // Null for a mechanism that sends nothing before the server's 334.
  InitialResponse initialResponse;
  AuthExchange exchange;
  // The line that answers a challenge carrying an OAuth error; nothing: "*",
  // which cancels.
  std::optional<std::string_view> errorChallengeAnswer;
  // The failure text of a 535, naming the mechanism.
  std::string_view rejected;
};

// Every row, in the order of SaslMechanism.
std::span<const SaslMechanismRow> SaslMechanismTable();
const SaslMechanismRow& RowOf(SaslMechanism mechanism);

// The exchange of a mechanism with an initial response: the opening (the
// response with AUTH or, when too long, after a 334), then at most one
// challenge answered as ChallengeAnswer says and a further one cancelled
// with "*".
AuthExchangeEnd RunInitialResponseExchange(SmtpClient& session, const SaslMechanismRow& row,
                                           const SaslCredentials& credentials);

// Refuses a field that holds separator, naming the field but not its bytes:
// SaslCredentialError.
void CheckSaslField(std::string_view field, char separator, std::string_view fieldName,
                    SaslMechanism mechanism);

}  // namespace quillo
