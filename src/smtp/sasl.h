// The transport-free parts of SMTP authentication (RFC 4954): the mechanisms
// and their choice, the client's responses and the command lines that carry
// them, the reading of OAuth error challenges, and the texts that say why an
// authentication failed. Everything that holds a password or token, or its
// base64, is a Secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/secret.h"

namespace quillo {

// One enumerator per row of the table of mechanisms (auth_mechanisms.h), in
// the table's order.
enum class SaslMechanism { kLogin, kPlain, kXOAuth2, kOAuthBearer };

// What the user authenticates with.
enum class CredentialKind { kPassword, kOAuthToken };

// The name in AUTH commands and EHLO replies: LOGIN, PLAIN, XOAUTH2, OAUTHBEARER.
std::string_view MechanismName(SaslMechanism mechanism);
// What the mechanism carries: a password or a token.
CredentialKind MechanismCredential(SaslMechanism mechanism);

// The mechanism a name names (login, plain, xoauth2, oauthbearer) in any
// letter case. Throws UnknownAuthMechanism, listing the known names.
SaslMechanism ParseMechanism(std::string_view text);
// The names ParseMechanism knows, lower case, in the table's order, joined
// by ", " and the last by lastJoin: "login, plain, xoauth2 or oauthbearer".
std::string KnownMechanismNames(std::string_view lastJoin);

// --- Responses: the bytes before base64 (each in its mechanism's file) ---

// PLAIN (RFC 4616) without an authorization identity: NUL user NUL password.
// Throws SaslCredentialError when the user or the password holds a NUL.
Secret PlainResponse(std::string_view user, const Secret& password);

// XOAUTH2: "user=" user ^A "auth=Bearer " token ^A ^A.
// Throws SaslCredentialError when the user or the token holds a ^A.
Secret XOAuth2Response(std::string_view user, const Secret& token);

// OAUTHBEARER (RFC 7628): "n,a=" user "," ^A "host=" host ^A "port=" port ^A
// "auth=Bearer " token ^A ^A, with "=" and "," in the user written "=3D" and
// "=2C". Throws SaslCredentialError when the user, host or token holds a ^A.
Secret OAuthBearerResponse(std::string_view user, std::string_view host, uint16_t port,
                           const Secret& token);

// The base64 of a response, itself a secret.
Secret Base64Response(const Secret& response);

// --- Command lines ---

// The longest command line, CR LF included (RFC 5321 4.5.3.1.4, which RFC 4954
// applies to AUTH with an initial response).
inline constexpr std::size_t kCommandLineLimit = 512;

// "AUTH " and the mechanism name, without an initial response.
std::string AuthCommand(SaslMechanism mechanism);

// Whether "AUTH NAME RESPONSE" and CR LF fit kCommandLineLimit for a base64
// response of base64Size characters.
bool InitialResponseFits(SaslMechanism mechanism, std::size_t base64Size);

// "AUTH NAME RESPONSE" without CR LF; an empty response is sent as "=".
Secret AuthCommandWithResponse(SaslMechanism mechanism, const Secret& base64Response);

// The lines that start an authentication, without CR LF.
struct AuthOpening {
  // "AUTH NAME RESPONSE", or "AUTH NAME" alone when that would be too long.
  Secret command;
  // The base64 response, to send alone once the server answers the command
  // with 334; nothing when it went with the command.
  std::optional<Secret> afterChallenge;
};

// The opening for a base64 response: in the command when it fits, else after
// the server's 334. A mechanism without an initial response (LOGIN) always
// sends its first response after the 334, as servers expect.
AuthOpening OpenAuthentication(SaslMechanism mechanism, Secret base64Response);

// --- Challenges of XOAUTH2 and OAUTHBEARER ---

// The error an OAuth server reports in a 334 challenge (RFC 7628 3.2.2;
// XOAUTH2 servers send the same JSON object).
struct OAuthError {
  std::string status;  // e.g. "401" or "invalid_token"; empty when missing
  std::string scope;   // the scope the token should have had; may be empty
};

// A 334 challenge as read.
struct SaslChallenge {
  // The decoded text; nothing when the text was not strict base64.
  std::optional<std::string> decoded;
  // Set when the decoded text is a JSON object.
  std::optional<OAuthError> error;
};

// Reads the text of a 334 reply line (after "334 "; blanks around it ignored).
SaslChallenge ReadChallenge(std::string_view text);

// The line that answers a 334 challenge which follows an initial response:
// for an error challenge, the empty line of XOAUTH2 or the "AQ==" (a lone ^A)
// of OAUTHBEARER, after which the server sends its final reply; for any other
// challenge, or another mechanism, "*", which cancels the exchange (RFC 4954).
// The table of mechanisms holds each one's answer.
std::string_view ChallengeAnswer(SaslMechanism mechanism, const SaslChallenge& challenge);

// --- Choosing a mechanism ---

enum class ChoiceOutcome {
  kUse,          // authenticate with the chosen mechanism
  kGoOnWithout,  // go on without authentication and say why on standard error
  kFail,         // the requested mechanism is not offered: stop, saying why
};

struct MechanismChoice {
  ChoiceOutcome outcome = ChoiceOutcome::kGoOnWithout;
  SaslMechanism mechanism = SaslMechanism::kLogin;  // meaningful for kUse only
  std::string reason;                               // one line; empty for kUse
};

// Picks the mechanism from the one the user asked for (if any), the kind of
// credential and the names the server offers (upper case, as
// CollectAuthSchemes gives them). A requested mechanism is used when offered,
// else the choice fails; without one, the first offered of the credential's
// kind in the table's order (a password: LOGIN, else PLAIN; a token: XOAUTH2,
// else OAUTHBEARER); when none is offered the session goes on without
// authentication.
MechanismChoice ChooseMechanism(std::optional<SaslMechanism> requested, CredentialKind credential,
                                const std::vector<std::string>& offered);

// --- Why an authentication failed ---

// One line for standard error about a failed AUTH: what the reply code (and
// an enhanced status 5.7.30 or 5.7.139 in the text) means the provider wants,
// the OAuth error of a preceding challenge, and the server's first text line
// with control characters replaced. Holds nothing of the credentials.
std::string AuthFailureReason(int32_t code, const std::vector<std::string>& replyText,
                              SaslMechanism mechanism, const std::optional<OAuthError>& error);

}  // namespace quillo
