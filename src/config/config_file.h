// The accounts file: where it is, what it says, and which account a run uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/account_settings.h"
#include "util/errors.h"

namespace quillo {

// A configuration file that is missing where it was named, cannot be read,
// is no TOML, or holds a key, a type or a value it may not; the text names
// the file, and the line and key where there is one.
class ConfigError : public Exception {
 public:
  using Exception::Exception;
};

// Where the file may be, strongest first.
struct ConfigLookup {
  std::optional<std::string> option;         // the file named on the command line
  std::string optionName;                    // how the reasons name that place
  std::optional<std::string> variable;       // $QUILLO_CONFIG
  std::optional<std::string> xdgConfigHome;  // $XDG_CONFIG_HOME
  std::optional<std::string> home;           // $HOME
  std::string systemFile = "/etc/quillo/config.toml";

  // The environment's values; unset and empty variables are nothing.
  static ConfigLookup FromProcess();
};

// The first of: the file named on the command line, $QUILLO_CONFIG,
// $XDG_CONFIG_HOME/quillo/config.toml (else ~/.config/quillo/config.toml),
// the system file; nothing when none exists. A file named on the command
// line or by the variable must exist: throws ConfigError otherwise.
std::optional<std::string> FindConfigFile(const ConfigLookup& lookup);

struct AccountEntry {
  std::string name;
  AccountSettings settings;
};

struct ConfigFile {
  std::string path;
  std::optional<Setting<std::string>> defaultAccount;
  AccountSettings defaults;
  std::vector<AccountEntry> accounts;  // in file order
};

// Reads and checks the whole file: unknown keys, wrong types, values out of
// range, two secret sources in one table, a provider that does not exist,
// and a literal password in a file that is not a regular file of this user
// closed to group and others. Throws ConfigError.
ConfigFile ReadConfigFile(const std::string& path);

// How the account was chosen.
enum class Selection { kNone, kByName, kByMatchFrom, kByDefault };

struct SelectedAccount {
  std::string name;  // "" for kNone: [defaults] alone
  Selection how = Selection::kNone;
  // The provider profile under [defaults] under the account.
  AccountSettings settings;
};

// The account named, else the first in file order whose match_from pattern
// (a shell glob, letters of either case alike) matches the sender's
// address, else default_account, else none. Throws ConfigError for a name
// with no account and for a profile that needs a region without one.
SelectedAccount SelectAccount(ConfigFile&& file, std::optional<std::string_view> name,
                              std::optional<std::string_view> senderAddress);

}  // namespace quillo
