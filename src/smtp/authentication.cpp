// Authentication of the SMTP session: the credentials, which mechanisms the
// server offers, the choice of one, and its exchange.
#include <string>
#include <utility>

#include "smtp/auth_mechanisms.h"
#include "smtp/smtp_client.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The text of a ReplyError: the reply's lines, each ended by CR LF.
std::string ReplyErrorText(const Reply& reply) {
  // Each line gets CR LF, the last included; a reply without lines gives empty text.
  std::string text;
  for (const std::string& line : reply.Text()) text.append(line).append("\r\n");
  return text;
}

}  // namespace

void SmtpClient::SetAuthentication(const AuthSettings& settings) {
  SetAuthenticationType(settings.method);
  SetAuthenticationFallback(settings.fallback);
}

std::string_view SmtpClient::Password() const {
  return credentialKind_ == CredentialKind::kPassword ? secret_.View() : std::string_view();
}

void SmtpClient::SetPassword(Secret password) {
  // The forms noted for the earlier secret are forgotten along with it.
  secretForms_.clear();
  secret_ = std::move(password);
  credentialKind_ = CredentialKind::kPassword;
}

std::string_view SmtpClient::OAuthToken() const {
  return credentialKind_ == CredentialKind::kOAuthToken ? secret_.View() : std::string_view();
}

void SmtpClient::SetOAuthToken(Secret token) {
  secretForms_.clear();
  secret_ = std::move(token);
  credentialKind_ = CredentialKind::kOAuthToken;
}

bool SmtpClient::IsAuthSchemeOffered(AuthMethod method) const {
  const std::optional<SaslMechanism> mechanism = MechanismOf(method);
  return mechanism && capabilities_.OffersAuth(MechanismName(*mechanism));
}

bool SmtpClient::TokenRefused(const AuthExchangeEnd& end) {
  // Renewal is considered only with a renewal callback, a token credential and a live connection.
  if (!tokenRenewal_ || credentialKind_ != CredentialKind::kOAuthToken || !Connected()) {
    return false;
  }
  // An OAuth error of 401 or invalid_token in a challenge counts as refusal even when the final
  // reply is not 535.
  if (end.challengeError &&
      (end.challengeError->status == "401" || end.challengeError->status == "invalid_token")) {
    return true;
  }
  return LastReply().NumericCode() == 535;
}

AuthSettings SmtpClient::EffectiveAuthentication() const {
  // A named method wins; without one, a user or secret means the usual method for the credential
  // kind, failing by default when none is offered, and neither means no authentication.
  if (authenticationType_) return {*authenticationType_, AuthenticationFallback()};
  if (username_.empty() && secret_.Empty()) return {};
  return {AuthSettingsFor(std::nullopt, credentialKind_).method,
          authFallback_.value_or(AuthFallback::kChooseOrFail)};
}

bool SmtpClient::AuthenticationDue() const {
  const AuthSettings settings = EffectiveAuthentication();
  if (authDone_ || settings.method == AuthMethod::atNone) return false;
  // With kSkipSilently, authentication is due only when the server offers the method; every other
  // fallback is due so that SettleMechanism can choose or throw.
  return settings.fallback != AuthFallback::kSkipSilently || IsAuthSchemeOffered(settings.method);
}

std::optional<SaslMechanism> SmtpClient::SettleMechanism() {
  const AuthSettings settings = EffectiveAuthentication();
  const std::optional<SaslMechanism> configured = MechanismOf(settings.method);
  // atNone gives none, and kSkipSilently returns the configured mechanism without checking the
  // offer.
  if (!configured || settings.fallback == AuthFallback::kSkipSilently) return configured;
  const std::vector<std::string>& offered = OfferedAuthSchemes();
  if (settings.fallback == AuthFallback::kFail) {
    const MechanismChoice choice = ChooseMechanism(configured, credentialKind_, offered);
    if (choice.outcome == ChoiceOutcome::kFail) throw AuthNotOffered(choice.reason);
    return configured;
  }
  // For the choosing fallbacks an offered configured method is kept; only otherwise does
  // ChooseMechanism pick from the offer.
  if (IsAuthSchemeOffered(settings.method)) return configured;
  const MechanismChoice choice = ChooseMechanism(std::nullopt, credentialKind_, offered);
  if (choice.outcome == ChoiceOutcome::kUse) return choice.mechanism;
  if (settings.fallback == AuthFallback::kChooseOrFail) throw AuthNotOffered(choice.reason);
  if (onWarning_) onWarning_(FormatText(msg::kAuthGoingOnWithout, {choice.reason}));
  return std::nullopt;
}

bool SmtpClient::Authenticate() try {
  step_ = SessionStep::kAuth;
  const std::optional<SaslMechanism> mechanism = SettleMechanism();
  if (mechanism) {
    // The lines of the exchange are noted as they are sent; these two are
    // what a server may quote of them in its own words.
    NoteSecretForm(secret_.View());
    NoteSecretForm(Base64Response(secret_).View());
    const SaslMechanismRow& row = RowOf(*mechanism);
    // credentials refers to secret_ itself, so after a renewed token is moved into secret_ the
    // second exchange sends the new token through the same struct.
    const SaslCredentials credentials{username_, secret_, Host(), static_cast<uint16_t>(Port())};
    AuthExchangeEnd end = row.exchange(*this, row, credentials);
    // One renewal at most: a second refusal, or no renewed token, falls through to the error.
    if (!end.accepted && TokenRefused(end)) {
      if (std::optional<Secret> renewed = tokenRenewal_()) {
        // The refused token's forms stay noted: the server may still quote it.
        secret_ = std::move(*renewed);
        NoteSecretForm(secret_.View());
        NoteSecretForm(Base64Response(secret_).View());
        end = row.exchange(*this, row, credentials);
      }
    }
    if (!end.accepted) {
      const Reply& reply = LastReply();
      throw AuthenticationError(
          reply.NumericCode(), ReplyErrorText(reply),
          AuthFailureReason(reply.NumericCode(), reply.Text(), *mechanism, end.challengeError));
    }
    authenticatedWith_ = AuthMethodOf(*mechanism);
  }
  // Set also when going on without a mechanism, so AuthenticationDue is false afterwards; the
  // result says whether an exchange ran.
  authDone_ = true;
  return mechanism.has_value();
} catch (...) {
  // Every exception leaves through here, so the session step is recorded before it is rethrown.
  MarkStep();
  throw;
}

}  // namespace quillo
