/*
 * Turns local names into addresses and reads the aliases that map them. Resolve hands the text to
 * Expand, which keeps anything holding "@" and follows aliases recursively, sharing one set of
 * names already expanded. A name that is not followed gets the domain appended. ParseAliases joins
 * continuation lines into entries and hands each entry to AddAlias, which checks its name and
 * targets. ReadAliasesFile and LocalNamesOf feed ParseAliases a file's text.
 */
#include "app/local_names.h"

#include <set>

#include "app/address_list.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/terminal.h"
#include "util/errors.h"
#include "util/stream.h"
#include "util/strings.h"

namespace quillo {
namespace {

// An alias chain deeper than this is taken for a loop the set missed.
constexpr int kMaxAliasDepth = 16;

void Expand(const LocalNames& names, std::string_view text, std::set<std::string>& seen,
            std::vector<std::string>& into, int depth) {
  // Targets are trimmed here, so blanks around an alias target do not matter.
  const std::string_view name = Trim(text);
  if (name.find('@') != std::string_view::npos) {
    into.emplace_back(name);
    return;
  }
  // Aliases are looked up by the lower-case name, but the name is appended in the case it was
  // written.
  const std::string key = LowerAscii(name);
  const auto alias = names.aliases.find(key);
  // A name past kMaxAliasDepth, or one already in seen, falls through and gets the domain
  // appended. For "root: root, a@x", the inner "root" fails the insert and becomes "root@" plus
  // the domain, while "a@x" is kept.
  if (alias != names.aliases.end() && depth < kMaxAliasDepth) {
    // A name met again stands for itself, as an alias "root: root, a@x" means.
    if (seen.insert(key).second) {
      for (const std::string& target : alias->second) Expand(names, target, seen, into, depth + 1);
      return;
    }
  }
  // With no domain, an unmapped name cannot become an address and is refused.
  if (names.domain.empty()) {
    throw LocalNameError(FormatText(app_text::kLocalNameWithoutDomain, {Printable(name)}));
  }
  into.push_back(std::string(name) + "@" + names.domain);
}

void AddAlias(std::map<std::string, std::vector<std::string>>& aliases, std::string_view entry,
              std::size_t line, std::string_view path) {
  // refuse always throws, so no line after a failed check runs.
  const auto refuse = [&](std::string_view why) {
    throw AliasesFileError(
        FormatText(app_text::kBadAliasLine, {Printable(path), std::to_string(line), why}));
  };
  const std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos) refuse(app_text::kAliasNoColon);
  const std::string_view name = Trim(entry.substr(0, colon));
  // The name before the colon must be non-empty and hold no blank, tab or "@".
  if (name.empty() || name.find_first_of(" \t@") != std::string_view::npos) {
    refuse(app_text::kAliasBadName);
  }
  std::vector<std::string> targets;
  for (std::string_view target : SplitAddressList(entry.substr(colon + 1))) {
    if (target.starts_with('|') || target.starts_with('/') ||
        StartsWithNoCase(target, ":include:")) {
      // Targets that only a local delivery agent could serve are refused: programs ("|"), files
      // ("/") and includes.
      refuse(app_text::kAliasLocalTarget);
    }
    targets.emplace_back(target);
  }
  if (targets.empty()) refuse(app_text::kAliasNoTarget);
  // A later entry for the same name replaces the earlier one.
  aliases[LowerAscii(name)] = std::move(targets);
}

}  // namespace

std::vector<std::string> LocalNames::Resolve(std::string_view text) const {
  std::vector<std::string> addresses;
  std::set<std::string> seen;
  Expand(*this, text, seen, addresses, 0);
  return addresses;
}

std::map<std::string, std::vector<std::string>> ParseAliases(std::string_view text,
                                                             std::string_view path) {
  std::map<std::string, std::vector<std::string>> aliases;
  std::string entry;
  std::size_t entryLine = 0;
  std::size_t number = 0;
  // Called at each new entry and at the end. An entry that is only blanks is dropped, and
  // entryLine stays the entry's first line, so an error names where the entry began.
  const auto finish = [&] {
    if (!Trim(entry).empty()) AddAlias(aliases, entry, entryLine, path);
    entry.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    // A CRLF line loses its "\r", so files with DOS line ends parse the same.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A comment line is skipped without ending the entry, so continuation lines after it still
    // join the entry before it.
    if (Trim(line).starts_with('#')) continue;
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // A continuation line is joined to the entry with one blank, so its targets stay separated
      // from the ones before it.
      entry += ' ';
      entry += line;
      continue;
    }
    finish();
    entry = line;
    entryLine = number;
  }
  finish();
  return aliases;
}

LocalNames LocalNamesOf(const AccountSettings& account) {
  LocalNames names;
  // No domain setting gives "", which makes Expand refuse any name that no alias maps.
  names.domain = account.Domain().value_or("");
  if (const std::optional<std::string> aliases = account.Aliases()) {
    names.aliases = ReadAliasesFile(*aliases);
  }
  return names;
}

std::map<std::string, std::vector<std::string>> ReadAliasesFile(const std::string& path) {
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (const Exception& e) {
    // A read failure is wrapped with its message kept, so it surfaces as an AliasesFileError like
    // a parse error.
    throw AliasesFileError(e.what());
  }
  return ParseAliases(text, path);
}

}  // namespace quillo
