// The settings of one account as the configuration file, a provider profile
// and the built-in defaults give them, each with where it came from.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/secret.h"

namespace quillo {

// Where a setting came from, from the weakest to the strongest.
enum class OriginKind { kBuiltIn, kProfile, kDefaults, kAccount, kCommandLine };

struct Origin {
  OriginKind kind = OriginKind::kBuiltIn;
  std::string file;      // kDefaults, kAccount: the configuration file
  std::size_t line = 0;  // kDefaults, kAccount: counted from 1
  std::string profile;   // kProfile: its name

  // "FILE:LINE", "FILE:LINE [defaults]", "profile NAME", "built-in" or
  // "command line".
  std::string Describe() const;
};

template <typename T>
struct Setting {
  T value;
  Origin origin;
};

enum class TlsChoice { kNone, kStartTls, kTls };

// The keys that name where the password or the OAuth token comes from.
enum class SecretKind {
  kPassword,  // the value itself, in the file
  kPasswordFile,
  kPasswordCommand,
  kPasswordEnv,  // the name of an environment variable
  kOAuth2TokenFile,
  kOAuth2TokenCommand,
};

// The file's key for kind: "password", "password_file", ...
std::string_view SecretKeyName(SecretKind kind);
// Whether kind gives an OAuth token rather than a password.
bool IsTokenSource(SecretKind kind);

struct SecretSetting {
  SecretKind kind = SecretKind::kPasswordFile;
  std::string location;  // the path, the command or the variable name
  Secret literal;        // kPassword only
  Origin origin;
};

// The limits of a provider for one message and one account.
struct ProviderLimits {
  std::optional<uint64_t> recipients;    // per message
  std::optional<uint64_t> messageBytes;  // the whole message as sent
  std::optional<uint64_t> connections;   // at once, per account
};

// One table of settings: an account, [defaults], a profile or all of them
// merged. A value not set leaves the weaker one in place.
struct AccountSettings {
  std::optional<Setting<std::string>> host;
  std::optional<Setting<uint16_t>> port;
  std::optional<Setting<TlsChoice>> tls;
  std::optional<Setting<std::string>> caFile;
  std::optional<Setting<std::string>> fingerprint;
  std::optional<Setting<bool>> insecure;
  // Mechanism names in the order to prefer them ("auth" takes one or a list).
  std::optional<Setting<std::vector<std::string>>> auth;
  std::optional<Setting<std::string>> user;
  std::optional<SecretSetting> secret;
  std::optional<Setting<std::string>> from;
  std::optional<Setting<std::string>> helo;
  std::optional<Setting<std::chrono::seconds>> timeout;
  // "Name: value" lines.
  std::optional<Setting<std::vector<std::string>>> headers;
  std::optional<Setting<std::vector<std::string>>> matchFrom;
  std::optional<Setting<std::string>> provider;
  std::optional<Setting<std::string>> region;
  std::optional<Setting<uint64_t>> maxRecipients;
  std::optional<Setting<uint64_t>> maxMessageSize;
  std::optional<Setting<uint64_t>> maxConnections;
  // Read here, used by the queue and the sendmail front end.
  std::optional<Setting<std::string>> queue;
  std::optional<Setting<std::string>> aliases;
  std::optional<Setting<std::string>> domain;
  std::optional<Setting<bool>> rewriteFrom;
  // The oauth2_* keys of a login quillo does itself (quillo-oauth's
  // settings), by their name without "oauth2_"; "scopes" holds the scopes
  // separated by blanks. Each key goes over the weaker one alone.
  std::map<std::string, Setting<std::string>, std::less<>> oauth2;

  // Whether the settings ask for an OAuth login (oauth2_provider is set).
  bool UsesOAuth2Login() const { return oauth2.contains("provider"); }

  // The directory that keeps messages for a later try.
  std::optional<std::string> Queue() const;
  // The aliases file (/etc/aliases form) for local names.
  std::optional<std::string> Aliases() const;
  // The domain a local name without "@" gets.
  std::optional<std::string> Domain() const;
  // Whether a sender without a domain becomes the account's from.
  bool RewriteFrom() const;

  // The limits the settings give.
  ProviderLimits Limits() const;

  // Puts every setting of stronger in place of this one's; a secret source
  // replaces the other whole, whatever its kind.
  void OverrideWith(AccountSettings&& stronger);
};

}  // namespace quillo
