// The account of a run: the configuration file found and read, the account
// chosen, its settings put under the command line's, and --show-config.
#pragma once

#include <optional>
#include <string>

#include "app/credentials.h"
#include "app/options.h"
#include "config/config_file.h"

namespace quillo {

struct ProgramEnvironment;

// The account a run uses, with the file it came from.
struct LoadedAccount {
  std::string path;
  SelectedAccount account;
};

// Finds and reads the configuration file and chooses the account (--account,
// else match_from against the sender the command line gives, else
// default_account). Nothing when there is no file and none is named; then
// --account is refused. Throws ConfigurationError.
std::optional<LoadedAccount> LoadAccount(const CommandLine& line, const ConfigLookup& lookup);

// Fills what the command line leaves open from the account: the server and
// its port, TLS and the certificate check, the user name, HELO name, time
// limit (unless QUILLO_TIMEOUT is set), extra headers and the queue; and,
// unless the positionals give them, the sender and the host. A port goes
// with the account's host only: a host given on the command line keeps its
// own.
// Values are checked as their options are; a refusal names the file, line
// and key. Throws ConfigurationError.
void ApplyAccount(CommandLine& line, const AccountSettings& settings,
                  const ProgramEnvironment& environment);

// The secret the account names, as a credential offer; nothing when it
// names none. A password_env variable unset or empty is refused. Throws
// ConfigurationError.
std::optional<AccountSecret> AccountSecretOf(const AccountSettings& settings);

// After the credential is planned: the account's first preferred mechanism
// for its kind, unless the command line names one. Throws ConfigurationError
// for a name that is no mechanism.
void ApplyPreferredMechanism(CredentialPlan& plan, const CommandLine& line,
                             const AccountSettings& settings);

// The text of --show-config: the file, the account and how it was chosen,
// then one line per setting in effect with its origin; a secret by its key
// and origin only.
std::string ShowConfigText(const CommandLine& line, const std::optional<LoadedAccount>& loaded,
                           const ProgramEnvironment& environment);

}  // namespace quillo
