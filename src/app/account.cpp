/*
 * Brings an account from a configuration file into the command line and reports the result.
 * LoadAccount finds and reads the file, then picks an account by --account, by the sender through
 * match_from, or by default. ApplyAccount copies that account's settings into each CommandLine
 * field the user left unset, sending text values through the same option rows as real options so
 * they are checked the same way. AccountSecretOf turns the account's secret into an AccountSecret,
 * and ApplyPreferredMechanism picks a mechanism from the account's auth list. ShowConfigText
 * writes the --show-config report, where each key keeps the value from the strongest origin.
 */
#include "app/account.h"

#include <utility>
#include <vector>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/request.h"
#include "app/secret_source.h"
#include "app/terminal.h"
#include "smtp/envelope_address.h"
#include "smtp/sasl.h"
#include "util/strings.h"

namespace quillo {
namespace {

// True when any named option of the message or server form is present; otherwise the positionals
// are read in the positional form.
bool NamedForm(const CommandLine& line) {
  return line.from || !line.to.empty() || line.subject || line.body || line.host;
}

// The sender's address for match_from: --from, else FROM; nothing when it
// is no address (the request refuses it later with its reason).
std::optional<std::string> SenderAddress(const CommandLine& line) {
  // --from comes first; in the positional form with no --from, the first positional is taken as
  // the sender.
  std::optional<std::string> text = line.from;
  if (!text && !NamedForm(line) && !line.positionals.empty()) text = line.positionals.front();
  if (!text) return std::nullopt;
  // An unparsable sender gives no address rather than an error, so the account is still chosen,
  // just without match_from.
  try {
    return EnvelopeAddress::Parse(*text).Mailbox();
  } catch (const EnvelopeAddressError&) {
    return std::nullopt;
  }
}

// Linear search of the option table by long name; a name that is not in the table throws
// logic_error, so callers must pass real long names.
const OptionRow& Row(std::string_view name) {
  for (const OptionRow& row : OptionTable()) {
    if (row.longName == name) return row;
  }
  throw std::logic_error("no option row");
}

// Sets a value as its option would, so that it is checked the same way.
void ApplyAs(CommandLine& line, std::string_view option, std::string_view key, const Origin& origin,
             std::string_view value) {
  // A UsageError from the option's own apply is rethrown as a ConfigurationError that names the
  // setting's origin and key, so the message points to the file rather than to the command line.
  try {
    Row(option).apply(line, value);
  } catch (const UsageError& e) {
    throw ConfigurationError(
        FormatText(app_text::kAccountValueRefused, {origin.Describe(), key, e.what()}));
  }
}

// Does nothing when the setting is absent; otherwise the value goes through ApplyAs as if it had
// been typed as the option.
template <typename T>
void ApplyString(CommandLine& line, std::string_view option, std::string_view key,
                 const std::optional<Setting<T>>& setting) {
  if (setting) ApplyAs(line, option, key, setting->origin, setting->value);
}

// kTls, and any value outside the listed cases, falls through to "tls".
std::string_view TlsName(TlsChoice choice) {
  switch (choice) {
    case TlsChoice::kNone:
      return "none";
    case TlsChoice::kStartTls:
      return "starttls";
    case TlsChoice::kTls:
      break;
  }
  return "tls";
}

// kNone, and any unlisted value, falls through to "none".
std::string_view SelectionName(Selection how) {
  switch (how) {
    case Selection::kByName:
      return "chosen by --account";
    case Selection::kByMatchFrom:
      return "chosen by match_from";
    case Selection::kByDefault:
      return "chosen by default_account";
    case Selection::kNone:
      break;
  }
  return "none";
}

std::string Quoted(std::string_view text) {
  return "\"" + Printable(text) + "\"";
}

// text.size() > 1 is true once anything follows "[", so a separator goes before every value but
// the first: a and b become ["a", "b"] when Printable leaves them unchanged.
std::string Joined(const std::vector<std::string>& values) {
  std::string text = "[";
  for (const std::string& value : values) text += (text.size() > 1 ? ", " : "") + Quoted(value);
  return text + "]";
}

// The lines of --show-config, one per key, the strongest origin kept.
class ShownSettings {
 public:
  // A repeated key overwrites value and origin in place, keeping the row's first position; callers
  // therefore set from the weakest origin to the strongest, and the last set wins.
  void Set(std::string_view key, std::string value, std::string origin) {
    for (Row& row : rows_) {
      if (row.key == key) {
        row.value = std::move(value);
        row.origin = std::move(origin);
        return;
      }
    }
    rows_.push_back({std::string(key), std::move(value), std::move(origin)});
  }
  // show turns the setting's value into its displayed text; an absent setting leaves any earlier
  // row for the key untouched.
  template <typename T, typename Show>
  void SetFrom(std::string_view key, const std::optional<Setting<T>>& setting, Show show) {
    if (setting) Set(key, show(setting->value), setting->origin.Describe());
  }
  // The rows in the order the documents list the keys.
  std::string Text() const {
    // Output follows this list, not insertion order; a row whose key is missing here is never
    // printed.
    static constexpr std::string_view kOrder[] = {"provider",
                                                  "region",
                                                  "host",
                                                  "port",
                                                  "tls",
                                                  "ca_file",
                                                  "fingerprint",
                                                  "insecure",
                                                  "auth",
                                                  "user",
                                                  "secret",
                                                  "oauth2_provider",
                                                  "oauth2_client_id",
                                                  "oauth2_client_secret_command",
                                                  "oauth2_client_certificate_key",
                                                  "oauth2_client_certificate",
                                                  "oauth2_tenant",
                                                  "oauth2_scopes",
                                                  "oauth2_flow",
                                                  "oauth2_issuer",
                                                  "oauth2_token_endpoint",
                                                  "oauth2_device_endpoint",
                                                  "oauth2_authorize_endpoint",
                                                  "oauth2_token_store_command",
                                                  "oauth2_ca_file",
                                                  "from",
                                                  "helo",
                                                  "timeout",
                                                  "headers",
                                                  "match_from",
                                                  "max_recipients",
                                                  "max_message_size",
                                                  "max_connections",
                                                  "queue",
                                                  "aliases",
                                                  "domain",
                                                  "rewrite_from"};
    std::string text;
    for (std::string_view key : kOrder) {
      for (const Row& row : rows_) {
        // Each row prints as key = value, two spaces, then # and its origin.
        if (row.key == key) text += row.key + " = " + row.value + "  # " + row.origin + "\n";
      }
    }
    return text;
  }

 private:
  struct Row {
    std::string key, value, origin;
  };
  std::vector<Row> rows_;
};

std::string Number(uint64_t value) {
  return std::to_string(value);
}

}  // namespace

std::optional<LoadedAccount> LoadAccount(const CommandLine& line, const ConfigLookup& lookup) {
  // A copy, so the --config option can be added without changing the caller's lookup.
  ConfigLookup where = lookup;
  where.option = line.configFile;
  where.optionName = "--config";
  try {
    const std::optional<std::string> path = FindConfigFile(where);
    // No file is fine unless --account named one, since an account cannot be chosen without a
    // file.
    if (!path) {
      if (line.account)
        throw ConfigurationError(
            FormatText(app_text::kAccountWithoutFile, {Printable(*line.account)}));
      return std::nullopt;
    }
    ConfigFile file = ReadConfigFile(*path);
    // The sender is worked out before selection so match_from can choose by it.
    const std::optional<std::string> sender = SenderAddress(line);
    SelectedAccount account = SelectAccount(std::move(file), line.account, sender);
    return LoadedAccount{*path, std::move(account)};
  } catch (const ConfigError& e) {
    // Errors from finding, reading or selecting all leave as ConfigurationError with the same
    // text.
    throw ConfigurationError(e.what());
  }
}

// Each account value fills only a field the command line left unset, and some groups are applied
// all-or-nothing so the line's choice is never mixed with the account's.
void ApplyAccount(CommandLine& line, const AccountSettings& settings,
                  const ProgramEnvironment& environment) {
  // The positional form names the sender and the server itself.
  const bool positional = !NamedForm(line) && !line.positionals.empty();
  // The account's host, and with it its port, are used only in the named form without --host; a
  // --host given on the line never picks up the account's port.
  const bool hostFromAccount = !positional && !line.host && settings.host;
  // A ready-made message's own Sender or From comes before the account's
  // from, which MakeRequest keeps as the last resort.
  if (!positional && !line.from && !line.raw) ApplyString(line, "from", "from", settings.from);
  if (hostFromAccount) {
    ApplyString(line, "host", "host", settings.host);
    // The port is copied directly rather than through an option row.
    if (!line.port && settings.port) line.port = settings.port->value;
  }
  // Either TLS flag on the line blocks the account's tls; kNone leaves both flags false.
  if (!line.startTls && !line.implicitTls && settings.tls) {
    line.startTls = settings.tls->value == TlsChoice::kStartTls;
    line.implicitTls = settings.tls->value == TlsChoice::kTls;
  }
  // Any one of --ca-file, --fingerprint or --insecure blocks all three account keys, so trust
  // settings come from one place.
  if (!line.caFile && !line.fingerprint && !line.insecure) {
    ApplyString(line, "ca-file", "ca_file", settings.caFile);
    ApplyString(line, "fingerprint", "fingerprint", settings.fingerprint);
    if (settings.insecure) line.insecure = settings.insecure->value;
  }
  // USER PASSWORD among the arguments are the credentials, whole.
  constexpr std::size_t kWithCredentials = 7;
  // With seven or more positionals, the account's user is not applied.
  if (!line.user && line.positionals.size() < kWithCredentials) {
    ApplyString(line, "user", "user", settings.user);
  }
  if (!line.heloName) ApplyString(line, "helo", "helo", settings.helo);
  // An empty QUILLO_TIMEOUT counts as unset, so the account's timeout still applies.
  const bool timeoutVariable = environment.quilloTimeout && !environment.quilloTimeout->empty();
  if (!line.timeout && !timeoutVariable && settings.timeout) line.timeout = settings.timeout->value;
  // A ready-made message is sent as it is.
  if (settings.headers && !line.raw) {
    for (const std::string& header : settings.headers->value) {
      // The name is the text before the first colon with blanks stripped; without a colon, find
      // gives npos and the whole header is used.
      const std::string_view name =
          StripBlanks(std::string_view(header).substr(0, header.find(':')));
      bool onLine = false;
      // Case-insensitive, so an account header "X-Tag: a" is skipped when the line already gives
      // "x-tag".
      for (const HeaderField& given : line.headers)
        onLine = onLine || EqualsNoCase(given.name, name);
      if (!onLine) ApplyAs(line, "header", "headers", settings.headers->origin, header);
    }
  }
  if (!line.queue && settings.queue) line.queue = settings.queue->value;
}

// With no secret key but an OAuth2 login, the credential is a token obtained by that login and is
// named after oauth2_provider's origin.
std::optional<AccountSecret> AccountSecretOf(const AccountSettings& settings) {
  if (!settings.secret && settings.UsesOAuth2Login()) {
    AccountSecret login;
    login.name = FormatText(app_text::kAccountSecretName,
                            {"oauth2_provider", settings.oauth2.at("provider").origin.Describe()});
    login.kind = CredentialKind::kOAuthToken;
    login.origin = SecretOrigin::kOAuthLogin;
    return login;
  }
  // Neither a secret key nor an OAuth2 login: no credential comes from the account.
  if (!settings.secret) return std::nullopt;
  const SecretSetting& source = *settings.secret;
  AccountSecret secret;
  secret.name = FormatText(app_text::kAccountSecretName,
                           {SecretKeyName(source.kind), source.origin.Describe()});
  // Token sources give an OAuth token and every other kind a password.
  secret.kind =
      IsTokenSource(source.kind) ? CredentialKind::kOAuthToken : CredentialKind::kPassword;
  secret.location = source.location;
  switch (source.kind) {
    case SecretKind::kPassword:
      secret.origin = SecretOrigin::kEnvironment;
      secret.secret = Secret(source.literal.View());
      break;
    case SecretKind::kPasswordEnv: {
      // The variable is read now; if it is unset the configuration is refused, naming the
      // setting's origin and the variable.
      std::optional<Secret> value = SecretFromEnvironment(source.location);
      if (!value) {
        throw ConfigurationError(
            FormatText(app_text::kPasswordEnvUnset, {source.origin.Describe(), source.location}));
      }
      secret.origin = SecretOrigin::kEnvironment;
      secret.secret = std::move(*value);
      // The value is already held, so the variable name no longer serves as a location.
      secret.location.clear();
      break;
    }
    // File and command kinds keep only their location; the secret itself is not read here.
    case SecretKind::kPasswordFile:
    case SecretKind::kOAuth2TokenFile:
      secret.origin = SecretOrigin::kFile;
      break;
    case SecretKind::kPasswordCommand:
    case SecretKind::kOAuth2TokenCommand:
      secret.origin = SecretOrigin::kCommand;
      break;
  }
  return secret;
}

void ApplyPreferredMechanism(CredentialPlan& plan, const CommandLine& line,
                             const AccountSettings& settings) {
  // The account's list is ignored when --auth was given, when the plan does not authenticate, or
  // when there is no list.
  if (line.auth || !plan.Authenticates() || !settings.auth) return;
  // The first listed mechanism whose credential kind matches the plan wins; names after it are
  // never parsed, so an unknown name there raises no error, and with no match the plan's mechanism
  // is left unchanged.
  for (const std::string& name : settings.auth->value) {
    SaslMechanism mechanism;
    try {
      mechanism = ParseMechanism(name);
    } catch (const UnknownAuthMechanism&) {
      throw ConfigurationError(FormatText(
          app_text::kAccountValueRefused,
          {settings.auth->origin.Describe(), "auth",
           FormatText(app_text::kBadAuth, {Printable(name), KnownMechanismNames(" or ")})}));
    }
    if (MechanismCredential(mechanism) == plan.kind) {
      plan.mechanism = mechanism;
      return;
    }
  }
}

std::string ShowConfigText(const CommandLine& line, const std::optional<LoadedAccount>& loaded,
                           const ProgramEnvironment& environment) {
  // The report opens with comment lines for the file and the account; the account shows none when
  // there is no file or its name is empty.
  std::string text = "# file: " + (loaded ? Printable(loaded->path) : std::string("none")) + "\n";
  text += "# account: ";
  text += loaded && !loaded->account.name.empty()
              ? Printable(loaded->account.name) + " (" +
                    std::string(SelectionName(loaded->account.how)) + ")"
              : std::string("none");
  text += "\n";

  ShownSettings shown;
  const auto asText = [](const std::string& value) { return Quoted(value); };
  const auto asNumber = [](uint64_t value) { return Number(value); };
  const auto asFlag = [](bool value) { return std::string(value ? "true" : "false"); };
  const std::string kBuiltIn = "built-in";
  const std::string kCommandLine = "command line";
  // Built-in defaults go in first so any account or command-line value overwrites them.
  shown.Set("tls", "\"none\"", kBuiltIn);
  shown.Set("timeout", "600", kBuiltIn);
  if (loaded) {
    const AccountSettings& s = loaded->account.settings;
    shown.SetFrom("provider", s.provider, asText);
    shown.SetFrom("region", s.region, asText);
    shown.SetFrom("host", s.host, asText);
    shown.SetFrom("port", s.port, asNumber);
    shown.SetFrom("tls", s.tls, [](TlsChoice c) { return Quoted(TlsName(c)); });
    shown.SetFrom("ca_file", s.caFile, asText);
    shown.SetFrom("fingerprint", s.fingerprint, asText);
    shown.SetFrom("insecure", s.insecure, asFlag);
    shown.SetFrom("auth", s.auth, Joined);
    shown.SetFrom("user", s.user, asText);
    // A file or environment-variable secret also shows its location; a command shows only its key.
    if (s.secret) {
      // The key alone: a command may carry a secret of its own.
      std::string value(SecretKeyName(s.secret->kind));
      if (s.secret->kind == SecretKind::kPasswordFile ||
          s.secret->kind == SecretKind::kOAuth2TokenFile ||
          s.secret->kind == SecretKind::kPasswordEnv) {
        value += " " + Quoted(s.secret->location);
      }
      shown.Set("secret", value, s.secret->origin.Describe());
    }
    // Each oauth2 key is shown with an oauth2_ prefix, and a key ending in _command shows
    // <command> in place of its value.
    for (const auto& [key, setting] : s.oauth2) {
      // A command may carry a secret of its own: it shows as its place only.
      const bool command = key.ends_with("_command");
      shown.Set("oauth2_" + key, command ? std::string("<command>") : Quoted(setting.value),
                setting.origin.Describe());
    }
    shown.SetFrom("from", s.from, asText);
    shown.SetFrom("helo", s.helo, asText);
    shown.SetFrom("timeout", s.timeout,
                  [](std::chrono::seconds value) { return Number(value.count()); });
    shown.SetFrom("headers", s.headers, Joined);
    shown.SetFrom("match_from", s.matchFrom, Joined);
    shown.SetFrom("max_recipients", s.maxRecipients, asNumber);
    shown.SetFrom("max_message_size", s.maxMessageSize, asNumber);
    shown.SetFrom("max_connections", s.maxConnections, asNumber);
    shown.SetFrom("queue", s.queue, asText);
    shown.SetFrom("aliases", s.aliases, asText);
    shown.SetFrom("domain", s.domain, asText);
    shown.SetFrom("rewrite_from", s.rewriteFrom, asFlag);
  }
  // What the command line and the environment set wins.
  if (line.host) shown.Set("host", Quoted(*line.host), kCommandLine);
  if (line.port) shown.Set("port", Number(*line.port), kCommandLine);
  if (line.startTls) shown.Set("tls", "\"starttls\"", kCommandLine);
  if (line.implicitTls) shown.Set("tls", "\"tls\"", kCommandLine);
  if (line.caFile) shown.Set("ca_file", Quoted(*line.caFile), kCommandLine);
  if (line.fingerprint) shown.Set("fingerprint", Quoted(line.fingerprint->Text()), kCommandLine);
  if (line.insecure) shown.Set("insecure", "true", kCommandLine);
  if (line.user) shown.Set("user", Quoted(*line.user), kCommandLine);
  if (line.from) shown.Set("from", Quoted(*line.from), kCommandLine);
  if (line.heloName) shown.Set("helo", Quoted(*line.heloName), kCommandLine);
  // QUILLO_TIMEOUT is set before --timeout, giving the order --timeout, then the variable, then
  // the account, then the built-in 600.
  if (environment.quilloTimeout && !environment.quilloTimeout->empty()) {
    shown.Set("timeout", Printable(*environment.quilloTimeout), "QUILLO_TIMEOUT");
  }
  if (line.timeout) shown.Set("timeout", Number(line.timeout->count()), kCommandLine);
  // Only the option's name is shown, never the path or command; if several are given, the later
  // entry's row wins.
  const std::pair<const std::optional<std::string>*, std::string_view> lineSecrets[] = {
      {&line.passwordFile, "--password-file"},
      {&line.passwordCommand, "--password-command"},
      {&line.oauth2TokenFile, "--oauth2-token-file"},
      {&line.oauth2TokenCommand, "--oauth2-token-command"},
  };
  for (const auto& [value, option] : lineSecrets) {
    if (*value) shown.Set("secret", std::string(option), kCommandLine);
  }
  // The environment secrets are set last, so they replace any secret row from the account or the
  // command line, and QUILLO_OAUTH2_TOKEN replaces QUILLO_PASSWORD.
  if (environment.secrets.password) shown.Set("secret", "QUILLO_PASSWORD", "environment");
  if (environment.secrets.oauthToken) shown.Set("secret", "QUILLO_OAUTH2_TOKEN", "environment");
  if (line.queue) shown.Set("queue", Quoted(*line.queue), kCommandLine);
  return text + shown.Text();
}

}  // namespace quillo
