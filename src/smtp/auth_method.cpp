#include "smtp/auth_method.h"

namespace quillo {

std::optional<SaslMechanism> MechanismOf(AuthMethod method) {
  switch (method) {
    case AuthMethod::atNone:
      return std::nullopt;
    case AuthMethod::atLogin:
      return SaslMechanism::kLogin;
    case AuthMethod::atPlain:
      return SaslMechanism::kPlain;
    case AuthMethod::atXOAuth2:
      return SaslMechanism::kXOAuth2;
    case AuthMethod::atOAuthBearer:
      return SaslMechanism::kOAuthBearer;
  }
  return std::nullopt;
}

AuthMethod AuthMethodOf(SaslMechanism mechanism) {
  switch (mechanism) {
    case SaslMechanism::kLogin:
      return AuthMethod::atLogin;
    case SaslMechanism::kPlain:
      return AuthMethod::atPlain;
    case SaslMechanism::kXOAuth2:
      return AuthMethod::atXOAuth2;
    case SaslMechanism::kOAuthBearer:
      return AuthMethod::atOAuthBearer;
  }
  return AuthMethod::atNone;
}

AuthSettings AuthSettingsFor(std::optional<SaslMechanism> requested, CredentialKind credential) {
  if (requested) return {AuthMethodOf(*requested), AuthFallback::kFail};
  const AuthMethod first =
      credential == CredentialKind::kOAuthToken ? AuthMethod::atXOAuth2 : AuthMethod::atLogin;
  return {first, AuthFallback::kChooseForCredential};
}

}  // namespace quillo
