// The authentication settings of the SMTP client: which mechanism, and what
// happens when the server does not offer it.
#pragma once

#include <optional>

#include "smtp/sasl.h"

namespace quillo {

enum class AuthMethod { atNone, atLogin, atPlain, atXOAuth2, atOAuthBearer };

// What Send does when the server does not offer the configured mechanism.
enum class AuthFallback {
  // Sends without authentication and says nothing.
  kSkipSilently,
  // Throws AuthNotOffered before MAIL: the user named the mechanism.
  kFail,
  // Takes the usual mechanism for the credential (a password: LOGIN, else
  // PLAIN; a token: XOAUTH2, else OAUTHBEARER) when one is offered, else
  // sends without authentication and hands the reason to the warning handler.
  kChooseForCredential,
  // Takes the usual mechanism as kChooseForCredential does, else throws
  // AuthNotOffered before MAIL: the credentials are not optional.
  kChooseOrFail,
};

// The mechanism of a method; nothing for atNone.
std::optional<SaslMechanism> MechanismOf(AuthMethod method);
// The method that runs a mechanism.
AuthMethod AuthMethodOf(SaslMechanism mechanism);

// The settings for a mechanism the user named (kFail), or, without one, for
// the usual choice for the credential (kChooseForCredential, starting from
// LOGIN for a password and XOAUTH2 for a token).
struct AuthSettings {
  AuthMethod method = AuthMethod::atNone;
  AuthFallback fallback = AuthFallback::kSkipSilently;
};
AuthSettings AuthSettingsFor(std::optional<SaslMechanism> requested, CredentialKind credential);

}  // namespace quillo
