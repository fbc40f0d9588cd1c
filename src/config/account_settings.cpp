/*
 * Gives readable names for origins and secret keys, accessors that drop a setting's origin, and
 * the merge that lays a stronger table of settings over a weaker one. Each accessor returns
 * nullopt, or false for RewriteFrom, when the setting was never given. OverrideWith moves values
 * out of the stronger table, so that table is not used again afterward.
 */
#include "config/account_settings.h"

#include <utility>

namespace quillo {
namespace {

// Replaces weaker only when stronger holds a value; an unset stronger leaves weaker as it was,
// which is how an unset key inherits.
template <typename T>
void Take(std::optional<T>& weaker, std::optional<T>& stronger) {
  if (stronger) weaker = std::move(stronger);
}

// Keeps the value and drops the Origin; an unset setting gives nullopt.
template <typename T>
std::optional<T> ValueOf(const std::optional<Setting<T>>& setting) {
  if (!setting) return std::nullopt;
  return setting->value;
}

}  // namespace

std::string Origin::Describe() const {
  switch (kind) {
    case OriginKind::kBuiltIn:
      return "built-in";
    case OriginKind::kProfile:
      return "profile " + profile;
    case OriginKind::kDefaults:
      return file + ":" + std::to_string(line) + " [defaults]";
    case OriginKind::kAccount:
      return file + ":" + std::to_string(line);
    case OriginKind::kCommandLine:
      // Falls out of the switch to the shared return, so a value outside the enumerators also
      // reads "command line".
      break;
  }
  return "command line";
}

std::string_view SecretKeyName(SecretKind kind) {
  switch (kind) {
    case SecretKind::kPassword:
      return "password";
    case SecretKind::kPasswordFile:
      return "password_file";
    case SecretKind::kPasswordCommand:
      return "password_command";
    case SecretKind::kPasswordEnv:
      return "password_env";
    case SecretKind::kOAuth2TokenFile:
      return "oauth2_token_file";
    case SecretKind::kOAuth2TokenCommand:
      // Like Describe, any value not matched above also ends up as "oauth2_token_command".
      break;
  }
  return "oauth2_token_command";
}

bool IsTokenSource(SecretKind kind) {
  return kind == SecretKind::kOAuth2TokenFile || kind == SecretKind::kOAuth2TokenCommand;
}

std::optional<std::string> AccountSettings::Queue() const {
  return ValueOf(queue);
}

std::optional<std::string> AccountSettings::Aliases() const {
  return ValueOf(aliases);
}

std::optional<std::string> AccountSettings::Domain() const {
  return ValueOf(domain);
}

bool AccountSettings::RewriteFrom() const {
  return ValueOf(rewriteFrom).value_or(false);
}

ProviderLimits AccountSettings::Limits() const {
  return {ValueOf(maxRecipients), ValueOf(maxMessageSize), ValueOf(maxConnections)};
}

void AccountSettings::OverrideWith(AccountSettings&& stronger) {
  // An OAuth login is a secret source too: either replaces the other.
  if (stronger.UsesOAuth2Login()) secret.reset();
  // Erasing "provider" alone switches the weaker OAuth login off, since UsesOAuth2Login looks only
  // at that key; the other oauth2 keys stay. Both checks read stronger before anything is taken
  // from it.
  if (stronger.secret) oauth2.erase("provider");
  Take(host, stronger.host);
  Take(port, stronger.port);
  Take(tls, stronger.tls);
  Take(caFile, stronger.caFile);
  Take(fingerprint, stronger.fingerprint);
  Take(insecure, stronger.insecure);
  Take(auth, stronger.auth);
  Take(user, stronger.user);
  Take(secret, stronger.secret);
  Take(from, stronger.from);
  Take(helo, stronger.helo);
  Take(timeout, stronger.timeout);
  Take(headers, stronger.headers);
  Take(matchFrom, stronger.matchFrom);
  Take(provider, stronger.provider);
  Take(region, stronger.region);
  Take(maxRecipients, stronger.maxRecipients);
  Take(maxMessageSize, stronger.maxMessageSize);
  Take(maxConnections, stronger.maxConnections);
  Take(queue, stronger.queue);
  Take(aliases, stronger.aliases);
  Take(domain, stronger.domain);
  Take(rewriteFrom, stronger.rewriteFrom);
  // Key by key: a weaker oauth2_tenant survives a stronger table that sets only oauth2_client_id.
  for (auto& [key, setting] : stronger.oauth2) oauth2.insert_or_assign(key, std::move(setting));
}

}  // namespace quillo
