/*
 * Finds, reads and checks the TOML configuration file and picks one account's settings from it.
 * ReadWhole reads the file through one descriptor and records its type, owner and mode;
 * ReadConfigFile parses it with toml++, wipes the raw text and walks the top-level keys in file
 * order, turning [defaults] and each [account.NAME] table into AccountSettings through kKeys,
 * whose functions check each value and record its origin. SelectAccount then chooses an account,
 * lays it over the defaults and both over a provider profile, and checks the OAuth keys of the
 * result. Every problem is thrown as ConfigError naming the file and line.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/provider_profiles.h"
#include "util/descriptor.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The largest values Number accepts for timeout and for the three max_* counts; anything above is
// refused with the limit in the message.
constexpr uint64_t kMaxTimeoutSeconds = 2'000'000;
constexpr uint64_t kMaxCount = 1'000'000'000'000;

// What the literal password rule asks of the file, taken from the
// descriptor that was read.
struct FileFacts {
  // The defaults describe a file that fails the literal password rule, so facts that ReadWhole
  // never filled in refuse a literal password.
  bool regular = false;
  bool ownedByUser = false;
  mode_t mode = 0;
};

struct Context {
  // A reference: the path given to ReadConfigFile must outlive every Entry and error built from
  // this context.
  const std::string& path;
  FileFacts facts;
};

// One key of a table as it is being read.
struct Entry {
  const Context& context;
  std::string_view key;
  // Not const because SetSecret wipes the literal password held in the node.
  toml::node& node;
  // Its line is the key's line and is what every error from this entry points at.
  Origin origin;
};

// The message carries the path, the key's line, the key and text; Fail never returns, so callers
// need no value after it.
[[noreturn]] void Fail(const Entry& entry, std::string_view text) {
  throw ConfigError(FormatText(
      msg::kConfigAtKey, {entry.context.path, std::to_string(entry.origin.line), entry.key, text}));
}

// Names the type found for the wrong-type message; any type not listed falls to "a date or time".
std::string_view TypeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    default:
      break;
  }
  return "a date or time";
}

[[noreturn]] void FailType(const Entry& entry, const toml::node& node, std::string_view wanted) {
  Fail(entry, FormatText(msg::kConfigWrongType, {TypeName(node.type()), wanted}));
}

// Refuses an empty string as well as a non-string; wanted is what the message says was expected,
// so an array element can report the whole expected form.
std::string StringOf(const Entry& entry, const toml::node& node, std::string_view wanted) {
  const toml::value<std::string>* text = node.as_string();
  if (text == nullptr) FailType(entry, node, wanted);
  if (text->get().empty()) Fail(entry, msg::kConfigEmptyString);
  return text->get();
}

std::string String(const Entry& entry) {
  return StringOf(entry, entry.node, "a string");
}

// Accepts 1..max only: zero and negatives are refused, and port 70000 against max 65535 fails, so
// the uint16_t cast in the port row cannot wrap.
uint64_t Number(const Entry& entry, uint64_t max) {
  const toml::value<int64_t>* number = entry.node.as_integer();
  if (number == nullptr) FailType(entry, entry.node, "an integer");
  const int64_t value = number->get();
  if (value < 1 || static_cast<uint64_t>(value) > max) {
    Fail(entry, FormatText(msg::kConfigBadNumber, {std::to_string(value), std::to_string(max)}));
  }
  return static_cast<uint64_t>(value);
}

bool Boolean(const Entry& entry) {
  const toml::value<bool>* flag = entry.node.as_boolean();
  if (flag == nullptr) FailType(entry, entry.node, "a boolean");
  return flag->get();
}

// A string, or an array of strings.
std::vector<std::string> Strings(const Entry& entry) {
  constexpr std::string_view kWanted = "a string or an array of strings";
  // A single string becomes a one-element list; an empty array passes and yields no strings.
  if (entry.node.is_string()) return {StringOf(entry, entry.node, kWanted)};
  const toml::array* array = entry.node.as_array();
  if (array == nullptr) FailType(entry, entry.node, kWanted);
  std::vector<std::string> strings;
  for (const toml::node& element : *array) strings.push_back(StringOf(entry, element, kWanted));
  return strings;
}

// A table of names and values, or an array of "Name: value" strings.
std::vector<std::string> Headers(const Entry& entry) {
  // Headers from a table form come out in the table's own iteration order, since InFileOrder is
  // not applied here; name = "v" becomes "name: v".
  std::vector<std::string> lines;
  if (const toml::table* table = entry.node.as_table()) {
    for (const auto& [name, value] : *table) {
      const std::string text = StringOf(entry, value, "a string");
      lines.push_back(std::string(name.str()) + ": " + text);
    }
    return lines;
  }
  // Checked before Strings, which would also accept a lone string; the header keys take only a
  // table or an array.
  if (!entry.node.is_array()) FailType(entry, entry.node, "a table or an array of strings");
  for (std::string& line : Strings(entry)) {
    // An array line must hold a ":" somewhere to split name from value; nothing else of its form
    // is checked.
    if (line.find(':') == std::string::npos) Fail(entry, FormatText(msg::kConfigBadHeader, {line}));
    lines.push_back(std::move(line));
  }
  return lines;
}

// Matches exactly and case-sensitively, so "TLS" is refused; the last Fail never returns, so no
// return follows it.
TlsChoice Tls(const Entry& entry) {
  const std::string text = String(entry);
  if (text == "none") return TlsChoice::kNone;
  if (text == "starttls") return TlsChoice::kStartTls;
  if (text == "tls") return TlsChoice::kTls;
  Fail(entry, FormatText(msg::kConfigBadTls, {text}));
}

void SetSecret(const Entry& entry, AccountSettings& settings, SecretKind kind) {
  // One secret source per table: a second one is refused, naming the first key and its line, and
  // InFileOrder makes that first the earlier one in the file.
  if (settings.secret) {
    Fail(entry, FormatText(msg::kConfigTwoSecrets, {SecretKeyName(settings.secret->kind),
                                                    std::to_string(settings.secret->origin.line)}));
  }
  SecretSetting secret;
  secret.kind = kind;
  secret.origin = entry.origin;
  // Every kind other than a literal password stores a path, a command or a variable name as text.
  if (kind != SecretKind::kPassword) {
    secret.location = String(entry);
    settings.secret = std::move(secret);
    return;
  }
  toml::value<std::string>* text = entry.node.as_string();
  if (text == nullptr) FailType(entry, entry.node, "a string");
  const FileFacts& facts = entry.context.facts;
  // A literal password is read only from a regular file owned by the effective user with no group
  // or other bits: mode 0600 passes, while 0644 gives 0644 & 077 = 044 and is refused, with "0644"
  // in the message.
  if (!facts.regular || !facts.ownedByUser || (facts.mode & 077) != 0) {
    char mode[8];
    // Four octal digits, including the setuid, setgid and sticky bits.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode & 07777));
    Fail(entry, FormatText(msg::kConfigPasswordExposed,
                           {facts.regular ? mode : "not a regular file", entry.context.path}));
  }
  // Checked after the file rule, so an exposed file is reported before an empty password.
  if (text->get().empty()) Fail(entry, msg::kConfigEmptyString);
  secret.literal = Secret(text->get());
  // The text is copied into Secret first, then the copy in the parsed tree is wiped.
  WipeString(text->get());
  settings.secret = std::move(secret);
}

using Apply = void (*)(const Entry& entry, AccountSettings& settings);

struct KeyRow {
  std::string_view key;
  Apply apply;
};

// Pairs a value with the origin of the key it came from.
template <typename T>
Setting<T> At(const Entry& entry, T value) {
  return {std::move(value), entry.origin};
}

// An oauth2_* key whose value is one of words (none: any non-empty string).
void SetOAuth2(const Entry& entry, AccountSettings& settings,
               std::initializer_list<std::string_view> words = {}, std::string_view refusal = {}) {
  const std::string value = String(entry);
  if (words.size() != 0 && std::find(words.begin(), words.end(), value) == words.end()) {
    Fail(entry, FormatText(refusal, {value}));
  }
  settings.oauth2.insert_or_assign(std::string(entry.key.substr(7)), At(entry, value));
}

// Scopes as an array of strings or one string separated by blanks, kept as
// the latter.
void SetOAuth2Scopes(const Entry& entry, AccountSettings& settings) {
  // ["a", "b"] and "a b" both end up as "a b"; an empty array stores an empty string.
  std::string joined;
  for (const std::string& scope : Strings(entry)) {
    joined += (joined.empty() ? "" : " ") + scope;
  }
  settings.oauth2.insert_or_assign("scopes", At(entry, joined));
}

// Every key a settings table may hold, each with the function that checks its value and stores it
// with its origin; ReadSettings refuses any key not listed here.
constexpr KeyRow kKeys[] = {
    {"host", [](const Entry& e, AccountSettings& s) { s.host = At(e, String(e)); }},
    {"port", [](const Entry& e,
                AccountSettings& s) { s.port = At(e, static_cast<uint16_t>(Number(e, 65535))); }},
    {"tls", [](const Entry& e, AccountSettings& s) { s.tls = At(e, Tls(e)); }},
    {"ca_file", [](const Entry& e, AccountSettings& s) { s.caFile = At(e, String(e)); }},
    {"fingerprint", [](const Entry& e, AccountSettings& s) { s.fingerprint = At(e, String(e)); }},
    {"insecure", [](const Entry& e, AccountSettings& s) { s.insecure = At(e, Boolean(e)); }},
    {"auth", [](const Entry& e, AccountSettings& s) { s.auth = At(e, Strings(e)); }},
    {"user", [](const Entry& e, AccountSettings& s) { s.user = At(e, String(e)); }},
    {"password",
     [](const Entry& e, AccountSettings& s) { SetSecret(e, s, SecretKind::kPassword); }},
    {"password_file",
     [](const Entry& e, AccountSettings& s) { SetSecret(e, s, SecretKind::kPasswordFile); }},
    {"password_command",
     [](const Entry& e, AccountSettings& s) { SetSecret(e, s, SecretKind::kPasswordCommand); }},
    {"password_env",
     [](const Entry& e, AccountSettings& s) { SetSecret(e, s, SecretKind::kPasswordEnv); }},
    {"oauth2_token_file",
     [](const Entry& e, AccountSettings& s) { SetSecret(e, s, SecretKind::kOAuth2TokenFile); }},
    {"oauth2_token_command",
     [](const Entry& e, AccountSettings& s) { SetSecret(e, s, SecretKind::kOAuth2TokenCommand); }},
    {"from", [](const Entry& e, AccountSettings& s) { s.from = At(e, String(e)); }},
    {"helo", [](const Entry& e, AccountSettings& s) { s.helo = At(e, String(e)); }},
    {"timeout",
     [](const Entry& e, AccountSettings& s) {
       // Bounded by kMaxTimeoutSeconds, so zero seconds cannot be set.
       s.timeout = At(e, std::chrono::seconds(Number(e, kMaxTimeoutSeconds)));
     }},
    {"headers", [](const Entry& e, AccountSettings& s) { s.headers = At(e, Headers(e)); }},
    {"match_from",
     [](const Entry& e, AccountSettings& s) {
       // Only account tables may have match_from, since SelectAccount scans the accounts alone for
       // it.
       if (e.origin.kind != OriginKind::kAccount) Fail(e, msg::kConfigOnlyInAccount);
       s.matchFrom = At(e, Strings(e));
     }},
    {"provider",
     [](const Entry& e, AccountSettings& s) {
       const std::string name = String(e);
       // Checked at read time, so SelectAccount may dereference FindProfile for any provider
       // setting without a null test.
       if (FindProfile(name) == nullptr) {
         Fail(e, FormatText(msg::kConfigUnknownProfile, {name, KnownProfileNames()}));
       }
       s.provider = At(e, name);
     }},
    {"region", [](const Entry& e, AccountSettings& s) { s.region = At(e, String(e)); }},
    {"max_recipients",
     [](const Entry& e, AccountSettings& s) { s.maxRecipients = At(e, Number(e, kMaxCount)); }},
    {"max_message_size",
     [](const Entry& e, AccountSettings& s) { s.maxMessageSize = At(e, Number(e, kMaxCount)); }},
    {"max_connections",
     [](const Entry& e, AccountSettings& s) { s.maxConnections = At(e, Number(e, kMaxCount)); }},
    {"queue", [](const Entry& e, AccountSettings& s) { s.queue = At(e, String(e)); }},
    {"aliases", [](const Entry& e, AccountSettings& s) { s.aliases = At(e, String(e)); }},
    {"domain", [](const Entry& e, AccountSettings& s) { s.domain = At(e, String(e)); }},
    {"rewrite_from", [](const Entry& e, AccountSettings& s) { s.rewriteFrom = At(e, Boolean(e)); }},
    {"oauth2_provider",
     [](const Entry& e, AccountSettings& s) {
       // Only these four names are accepted; anything else is refused with the value shown.
       SetOAuth2(e, s, {"microsoft", "microsoft365", "google", "custom"},
                 msg::kConfigBadOAuth2Provider);
     }},
    {"oauth2_flow",
     [](const Entry& e, AccountSettings& s) {
       SetOAuth2(e, s, {"device", "authorization_code", "client_credentials"},
                 msg::kConfigBadOAuth2Flow);
     }},
    {"oauth2_scopes", SetOAuth2Scopes},
    {"oauth2_client_id", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_client_secret_command", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_client_certificate_key", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_client_certificate", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_tenant", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_issuer", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_token_endpoint", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_device_endpoint", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_authorize_endpoint", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_token_store_command", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
    {"oauth2_ca_file", [](const Entry& e, AccountSettings& s) { SetOAuth2(e, s); }},
};

// The line is where the key starts in the file; kind says which layer the setting belongs to.
Origin OriginOf(const Context& context, OriginKind kind, const toml::key& key) {
  Origin origin;
  origin.kind = kind;
  origin.file = context.path;
  origin.line = key.source().begin.line;
  return origin;
}

// A table's keys in the order the file has them; toml++ keeps them sorted
// by name, and file order decides which account match_from picks and which
// of two secret sources a refusal calls the second.
std::vector<std::pair<const toml::key*, toml::node*>> InFileOrder(toml::table& table) {
  std::vector<std::pair<const toml::key*, toml::node*>> entries;
  for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
  // stable_sort by line, then column, so two keys on one line keep their left-to-right order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& x = a.first->source().begin;
    const toml::source_position& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  return entries;
}

// Builds one table's settings; an unknown key or a bad value aborts the whole read.
AccountSettings ReadSettings(const Context& context, toml::table& table, OriginKind kind) {
  AccountSettings settings;
  for (auto [keyAddress, nodeAddress] : InFileOrder(table)) {
    const toml::key& key = *keyAddress;
    toml::node& node = *nodeAddress;
    const Entry entry{context, key.str(), node, OriginOf(context, kind, key)};
    const KeyRow* row = nullptr;
    // A linear scan over kKeys; the key names are distinct, so at most one row matches.
    for (const KeyRow& candidate : kKeys) {
      if (candidate.key == key.str()) row = &candidate;
    }
    if (row == nullptr) Fail(entry, msg::kConfigUnknownKey);
    row->apply(entry, settings);
  }
  // Within one table an OAuth login and a secret source are refused together; across layers
  // OverrideWith lets the stronger one replace the other.
  if (settings.UsesOAuth2Login() && settings.secret) {
    // Which of the two would be used is not clear from the table.
    const Setting<std::string>& provider = settings.oauth2.at("provider");
    throw ConfigError(FormatText(
        msg::kConfigAtKey,
        {context.path, std::to_string(provider.origin.line), "oauth2_provider",
         FormatText(msg::kConfigOAuth2AndSecret, {SecretKeyName(settings.secret->kind),
                                                  std::to_string(settings.secret->origin.line)})}));
  }
  return settings;
}

// Errors here are given kind kAccount; only the line and key matter for the message.
toml::table& TableOf(const Context& context, const toml::key& key, toml::node& node) {
  toml::table* table = node.as_table();
  if (table == nullptr) {
    Fail(Entry{context, key.str(), node, OriginOf(context, OriginKind::kAccount, key)},
         msg::kConfigNotATable);
  }
  return *table;
}

// The whole file through one descriptor, so that the facts checked are
// those of the bytes read.
std::string ReadWhole(const std::string& path, FileFacts& facts) {
  const auto fail = [&path](int error) {
    throw ConfigError(FormatText(msg::kConfigUnreadable, {path, std::strerror(error)}));
  };
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) fail(errno);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) fail(errno);
  facts.regular = S_ISREG(status.st_mode);
  facts.ownedByUser = status.st_uid == ::geteuid();
  facts.mode = status.st_mode;
  if (S_ISDIR(status.st_mode)) fail(EISDIR);
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      WipeString(text);
      fail(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  WipeBytes(buffer, sizeof buffer);
  return text;
}

// Account names joined with ", " in file order, or the no-accounts message when the file has none.
std::string AccountNames(const ConfigFile& file) {
  std::string names;
  for (const AccountEntry& account : file.accounts) {
    names += (names.empty() ? "" : ", ") + account.name;
  }
  return names.empty() ? std::string(msg::kConfigNoAccounts) : names;
}

// True whenever stat succeeds, so an unreadable file still counts as found and ReadWhole reports
// the error.
bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool MatchesAny(const std::vector<std::string>& patterns, std::string_view address) {
  const std::string text(address);
  for (const std::string& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

// An empty variable counts as unset.
std::optional<std::string> NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

}  // namespace

// Fills only the three variables; option, optionName and systemFile are left as the caller sets
// them.
ConfigLookup ConfigLookup::FromProcess() {
  ConfigLookup lookup;
  lookup.variable = NonEmptyVariable("QUILLO_CONFIG");
  lookup.xdgConfigHome = NonEmptyVariable("XDG_CONFIG_HOME");
  lookup.home = NonEmptyVariable("HOME");
  return lookup;
}

// Order: the option, QUILLO_CONFIG, the user file, the system file. A path named explicitly must
// exist or the search fails; the user and system files are skipped when missing. When
// XDG_CONFIG_HOME is set HOME is not tried, even if no file is there. No file at all gives
// nullopt.
std::optional<std::string> FindConfigFile(const ConfigLookup& lookup) {
  if (lookup.option) {
    if (!Exists(*lookup.option)) {
      throw ConfigError(FormatText(msg::kConfigMissing, {*lookup.option, lookup.optionName}));
    }
    return lookup.option;
  }
  if (lookup.variable) {
    if (!Exists(*lookup.variable)) {
      throw ConfigError(FormatText(msg::kConfigMissing, {*lookup.variable, "QUILLO_CONFIG"}));
    }
    return lookup.variable;
  }
  std::optional<std::string> user;
  if (lookup.xdgConfigHome) {
    user = *lookup.xdgConfigHome + "/quillo/config.toml";
  } else if (lookup.home) {
    user = *lookup.home + "/.config/quillo/config.toml";
  }
  if (user && Exists(*user)) return user;
  if (Exists(lookup.systemFile)) return lookup.systemFile;
  return std::nullopt;
}

ConfigFile ReadConfigFile(const std::string& path) {
  Context context{path, {}};
  std::string text = ReadWhole(path, context.facts);
  toml::table root;
  try {
    // The raw text is wiped on both the failure path and the success path below.
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    WipeString(text);
    throw ConfigError(
        FormatText(msg::kConfigSyntax, {path, std::to_string(e.source().begin.line),
                                        std::to_string(e.source().begin.column), e.description()}));
  }
  WipeString(text);

  ConfigFile file;
  file.path = path;
  // The top level may hold only default_account, a defaults table and an account table of tables;
  // anything else is an unknown key.
  for (auto [keyAddress, nodeAddress] : InFileOrder(root)) {
    const toml::key& key = *keyAddress;
    toml::node& node = *nodeAddress;
    const std::string_view name = key.str();
    const Entry entry{context, name, node, OriginOf(context, OriginKind::kAccount, key)};
    if (name == "default_account") {
      file.defaultAccount = At(entry, String(entry));
    } else if (name == "defaults") {
      file.defaults = ReadSettings(context, TableOf(context, key, node), OriginKind::kDefaults);
    } else if (name == "account") {
      // Accounts are kept in file order, which is the order match_from is tried in.
      for (auto [accountName, accountNode] : InFileOrder(TableOf(context, key, node))) {
        toml::table& table = TableOf(context, *accountName, *accountNode);
        file.accounts.push_back(
            {std::string(accountName->str()), ReadSettings(context, table, OriginKind::kAccount)});
      }
    } else {
      Fail(entry, msg::kConfigUnknownKey);
    }
  }
  return file;
}

// An account is picked by name, else by the first match_from that matches the sender, else by
// default_account; with none of them the defaults stand alone. A name or default_account that
// matches no account throws with the known names listed.
SelectedAccount SelectAccount(ConfigFile&& file, std::optional<std::string_view> name,
                              std::optional<std::string_view> senderAddress) {
  SelectedAccount selected;
  AccountEntry* chosen = nullptr;
  const auto find = [&file](std::string_view wanted) -> AccountEntry* {
    for (AccountEntry& account : file.accounts) {
      if (account.name == wanted) return &account;
    }
    return nullptr;
  };
  if (name) {
    chosen = find(*name);
    if (chosen == nullptr) {
      throw ConfigError(
          FormatText(msg::kConfigNoSuchAccount, {*name, file.path, AccountNames(file)}));
    }
    selected.how = Selection::kByName;
  }
  if (chosen == nullptr && senderAddress) {
    // Stops at the first account in file order whose patterns match.
    for (AccountEntry& account : file.accounts) {
      if (account.settings.matchFrom &&
          MatchesAny(account.settings.matchFrom->value, *senderAddress)) {
        chosen = &account;
        selected.how = Selection::kByMatchFrom;
        break;
      }
    }
  }
  if (chosen == nullptr && file.defaultAccount) {
    chosen = find(file.defaultAccount->value);
    if (chosen == nullptr) {
      const Origin& at = file.defaultAccount->origin;
      throw ConfigError(
          FormatText(msg::kConfigAtKey,
                     {file.path, std::to_string(at.line), "default_account",
                      FormatText(msg::kConfigNoSuchAccount,
                                 {file.defaultAccount->value, file.path, AccountNames(file)})}));
    }
    selected.how = Selection::kByDefault;
  }

  // Layers from weakest to strongest: the provider profile, the defaults, the chosen account.
  AccountSettings merged = std::move(file.defaults);
  if (chosen != nullptr) {
    selected.name = chosen->name;
    merged.OverrideWith(std::move(chosen->settings));
  }
  if (merged.provider) {
    const ProviderProfile& profile = *FindProfile(merged.provider->value);
    if (profile.needsRegion && !merged.region) {
      const Origin& at = merged.provider->origin;
      throw ConfigError(
          FormatText(msg::kConfigAtKey, {at.file, std::to_string(at.line), "provider",
                                         FormatText(msg::kConfigNeedsRegion, {profile.name})}));
    }
    AccountSettings settings =
        ProfileSettings(profile, merged.region ? merged.region->value : std::string());
    // The profile goes underneath: any key the file sets wins over the profile's.
    settings.OverrideWith(std::move(merged));
    merged = std::move(settings);
  }
  // Checked after the full merge, so client_id may come from any layer; a custom provider also
  // needs an issuer or a token endpoint, and the refusal points at oauth2_provider's line.
  if (merged.UsesOAuth2Login()) {
    const Setting<std::string>& provider = merged.oauth2.at("provider");
    const auto refuse = [&provider](std::string_view text) {
      throw ConfigError(FormatText(
          msg::kConfigAtKey,
          {provider.origin.file, std::to_string(provider.origin.line), "oauth2_provider", text}));
    };
    if (!merged.oauth2.contains("client_id")) refuse(msg::kConfigOAuth2NeedsClientId);
    if (provider.value == "custom" && !merged.oauth2.contains("issuer") &&
        !merged.oauth2.contains("token_endpoint")) {
      refuse(msg::kConfigOAuth2NeedsIssuer);
    }
  }
  selected.settings = std::move(merged);
  return selected;
}

}  // namespace quillo
