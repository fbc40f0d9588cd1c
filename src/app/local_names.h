// Local names as programs on the machine write them ("root", "www-data"):
// mapped by an aliases file, else given the account's domain.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/account_settings.h"

namespace quillo {

struct LocalNames {
  // Each name (lower case) and what it stands for, as the file gives them.
  std::map<std::string, std::vector<std::string>> aliases;
  // Appended to a name no alias maps; "" for none.
  std::string domain;

  // The addresses text stands for: text holding "@" as it is; a name through
  // the aliases (an alias of an alias too, each name once), else with the
  // domain appended. Throws LocalNameError for a name that maps to nothing.
  std::vector<std::string> Resolve(std::string_view text) const;
};

// Reads an aliases file in the format of /etc/aliases: "name: address,
// address" lines, "#" comments, a line beginning with a blank continuing the
// one before. Throws AliasesFileError naming the file and the line for a
// line that is no alias or a target that is a program, a file or an
// include, which only a local delivery agent can serve.
std::map<std::string, std::vector<std::string>> ParseAliases(std::string_view text,
                                                             std::string_view path);
// The same from a file; throws AliasesFileError when it cannot be read.
std::map<std::string, std::vector<std::string>> ReadAliasesFile(const std::string& path);

// The local names an account gives: its aliases file read (AliasesFileError
// when it cannot be) and its domain.
LocalNames LocalNamesOf(const AccountSettings& account);

}  // namespace quillo
