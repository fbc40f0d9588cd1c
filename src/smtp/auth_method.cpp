#include "smtp/auth_method.h"

#include "smtp/auth_mechanisms.h"

namespace quillo {

std::optional<SaslMechanism> MechanismOf(AuthMethod method) {
  for (const SaslMechanismRow& row : SaslMechanismTable()) {
    if (row.method == method) return row.mechanism;
  }
  return std::nullopt;
}

AuthMethod AuthMethodOf(SaslMechanism mechanism) {
  return RowOf(mechanism).method;
}

AuthSettings AuthSettingsFor(std::optional<SaslMechanism> requested, CredentialKind credential) {
  if (requested) return {AuthMethodOf(*requested), AuthFallback::kFail};
  // The first row of the credential's kind is the usual choice's first try.
  for (const SaslMechanismRow& row : SaslMechanismTable()) {
    if (row.credential == credential) return {row.method, AuthFallback::kChooseForCredential};
  }
  return {};
}

}  // namespace quillo
