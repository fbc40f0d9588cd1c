// The credentials of one run: the user name, whether the secret is a
// password or an OAuth token and where it comes from, checked together from
// the command line and the environment; the secret itself, read just before
// connecting; and how the SMTP client gets them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/options.h"
#include "config/account_settings.h"
#include "smtp/sasl.h"
#include "util/secret.h"
#include "util/time_limit.h"

namespace quillo {

class SmtpClient;

// Where the secret of a run comes from.
enum class SecretOrigin {
  kNone,         // nothing authenticates
  kArgument,     // the positional PASSWORD
  kEnvironment,  // QUILLO_PASSWORD or QUILLO_OAUTH2_TOKEN
  kFile,         // --password-file, --oauth2-token-file
  kCommand,      // --password-command, --oauth2-token-command
  kPrompt,       // asked for on the terminal: --user and no other source
  kOAuthLogin,   // the account's oauth2_* settings, through quillo-oauth
};

// Whether a password may be asked for on the terminal when --user comes
// without one.
enum class PasswordPrompt {
  kUnavailable,  // standard input or the controlling terminal is no terminal
  kOnTerminal,
};

// The secrets the environment holds; nothing for a variable unset or empty.
struct SecretVariables {
  std::optional<Secret> password;    // QUILLO_PASSWORD
  std::optional<Secret> oauthToken;  // QUILLO_OAUTH2_TOKEN

  static SecretVariables FromProcess();
};

// The secret an account of the configuration file names; the command line
// and the environment win over it.
struct AccountSecret {
  std::string name;  // as reasons name it: "password_command (FILE:LINE)"
  CredentialKind kind = CredentialKind::kPassword;
  SecretOrigin origin = SecretOrigin::kNone;
  std::string location;  // kFile: the path; kCommand: the command
  Secret secret;         // kEnvironment: the value of the file or the variable
};

struct CredentialPlan {
  std::string user;                        // "" for kNone
  std::optional<SaslMechanism> mechanism;  // --auth; nothing: the usual choice
  CredentialKind kind = CredentialKind::kPassword;
  SecretOrigin origin = SecretOrigin::kNone;
  std::string location;  // kFile: the path; kCommand: the command
  std::string server;    // kPrompt: the host the prompt names
  Secret secret;         // kArgument, kEnvironment: the secret itself
  // kOAuthLogin: the account's settings (its oauth2_* keys) and its name.
  AccountSettings oauthAccount;
  std::string accountName;

  bool Authenticates() const { return origin != SecretOrigin::kNone; }
};

// Receives a line for standard error, without "quillo: " and line end.
using WarningSink = std::function<void(std::string_view)>;

// The plan of a command line whose positionals have been counted (five or
// seven). Throws UsageError, before anything is read or run, for: the
// positional PASSWORD beside another source; two sources of the password or
// of the token; a password and a token; --user beside the USER argument;
// --user without a secret (unless prompt allows asking for a password); a
// secret without a user name; --auth without a credential, or naming a
// mechanism for the other kind of secret. The texts name the sources, never
// a secret or a user name. The account's secret is used only when neither
// the command line nor the environment gives one.
CredentialPlan PlanCredentials(const CommandLine& line, const SecretVariables& variables,
                               const AccountSecret* account = nullptr,
                               PasswordPrompt prompt = PasswordPrompt::kUnavailable);

// The secret of plan: a copy of the one it holds, the first line of its
// file or of its command's output, read now within limit, or the answer
// typed at the prompt (no limit: a person types it). A file others can read
// adds a warning. Throws SecretSourceError.
Secret ObtainSecret(const CredentialPlan& plan, TimeLimit limit, const WarningSink& warn);

// A token for plan's OAuth login from quillo-oauth, within limit; with
// refused, the server refused the last one. Throws OAuthLoginNeeded when
// a login is to be done, else OAuthTokenFailed.
Secret OAuthTokenFor(const CredentialPlan& plan, bool refused, TimeLimit limit);

// Sets the client's authentication for plan: the mechanism (or the usual
// choice; when the server offers none for the credential, a warning for the
// positional USER PASSWORD, AuthNotOffered for --user), the user name and
// the secret.
void ApplyCredentials(SmtpClient& client, const CredentialPlan& plan, Secret secret,
                      WarningSink warn);

// After Connect: the warning that the secret is about to cross the network
// unencrypted, when it is about to go at all (the server offers the
// mechanism that will run) over a plain-text connection to a host that is
// not loopback; else "".
std::string UnencryptedCredentialWarningFor(const SmtpClient& client, const CredentialPlan& plan);

}  // namespace quillo
