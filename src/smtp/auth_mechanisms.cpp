/*
 * Defines the mechanism table as a constexpr array and the lookups over it. A compile-time check
 * ties each row's position to its SaslMechanism value, which lets RowOf index the array directly
 * instead of searching. LOGIN alone has no initial response and runs its own exchange; the other
 * three share RunInitialResponseExchange and differ in their response builder and error-challenge
 * answer.
 */
#include "smtp/auth_mechanisms.h"

#include <array>
#include <cstddef>

#include "util/errors.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {

// Each defined in the mechanism's own file.
AuthExchangeEnd RunLoginExchange(SmtpClient& session, const SaslMechanismRow& row,
                                 const SaslCredentials& credentials);
Secret PlainInitialResponse(const SaslCredentials& credentials);
Secret XOAuth2InitialResponse(const SaslCredentials& credentials);
Secret OAuthBearerInitialResponse(const SaslCredentials& credentials);

namespace {

constexpr std::array kTable = {
    SaslMechanismRow{SaslMechanism::kLogin, AuthMethod::atLogin, "LOGIN", CredentialKind::kPassword,
                     nullptr, RunLoginExchange, std::nullopt, msg::kAuthPasswordRejected},
    SaslMechanismRow{SaslMechanism::kPlain, AuthMethod::atPlain, "PLAIN", CredentialKind::kPassword,
                     PlainInitialResponse, RunInitialResponseExchange, std::nullopt,
                     msg::kAuthPasswordRejected},
    SaslMechanismRow{SaslMechanism::kXOAuth2, AuthMethod::atXOAuth2, "XOAUTH2",
                     CredentialKind::kOAuthToken, XOAuth2InitialResponse,
                     RunInitialResponseExchange, "", msg::kAuthTokenRejected},
    SaslMechanismRow{SaslMechanism::kOAuthBearer, AuthMethod::atOAuthBearer, "OAUTHBEARER",
                     CredentialKind::kOAuthToken, OAuthBearerInitialResponse,
                     RunInitialResponseExchange, "AQ==", msg::kAuthTokenRejected},
};

// Moving or dropping a row makes this false, and the build stops at the static_assert.
constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].mechanism) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder(), "RowOf indexes the table by SaslMechanism");

}  // namespace

std::span<const SaslMechanismRow> SaslMechanismTable() {
  return kTable;
}

const SaslMechanismRow& RowOf(SaslMechanism mechanism) {
  // at() throws std::out_of_range for a value past the last row.
  return kTable.at(static_cast<std::size_t>(mechanism));
}

void CheckSaslField(std::string_view field, char separator, std::string_view fieldName,
                    SaslMechanism mechanism) {
  // Only the presence of the separator is checked; the message names the field and the mechanism,
  // never the field's content.
  if (field.find(separator) != std::string_view::npos) {
    throw SaslCredentialError(
        FormatText(msg::kSaslSeparatorInField, {fieldName, MechanismName(mechanism)}));
  }
}

}  // namespace quillo
