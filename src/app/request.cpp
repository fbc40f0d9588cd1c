#include "app/request.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/account.h"
#include "app/address_list.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/command_line.h"
#include "app/password_prompt.h"
#include "app/queue.h"
#include "app/terminal.h"
#include "net/socket_stack.h"
#include "smtp/envelope_address.h"
#include "util/errors.h"
#include "util/secret.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::array<std::string_view, 7> kPositionalNames = {"FROM",    "TO",   "BODYFILE", "HOST",
                                                              "SUBJECT", "USER", "PASSWORD"};

[[noreturn]] void Refuse(std::string_view pattern, std::initializer_list<std::string_view> args) {
  throw UsageError(FormatText(pattern, args));
}

// The position of PASSWORD among the positionals, counted from 0.
constexpr std::size_t kPasswordPosition = 6;

void CheckPositionalCount(const CommandLine& line) {
  const std::vector<std::string>& positionals = line.positionals;
  const std::size_t count = positionals.size();
  const std::string counted = std::to_string(count);
  // An option after the arguments turns them into a wrong count, or into
  // USER ("... SUBJECT --port 587"); only PASSWORD may well start so.
  if (line.lateOption &&
      (count < 5 || count == 6 || count > 7 || line.lateOption->position != kPasswordPosition)) {
    Refuse(app_text::kOptionAfterArguments, {line.lateOption->name});
  }
  if (count < 5) {
    Refuse(app_text::kMissingArguments, {counted + (count == 1 ? " argument" : " arguments")});
  }
  if (count == 6) Refuse(app_text::kSixArguments, {});
  if (count > 7) Refuse(app_text::kTooManyArguments, {counted});
  for (std::size_t i = 0; i < count; ++i) {
    if (positionals[i].empty()) {
      Refuse(app_text::kEmptyArgument, {std::to_string(i + 1), kPositionalNames[i]});
    }
  }
}

Mailbox ParseMailbox(std::string_view text, std::string_view role) {
  try {
    const EnvelopeAddress address = EnvelopeAddress::Parse(text);
    return {address.DisplayName(), address.Mailbox()};
  } catch (const EnvelopeAddressError& e) {
    throw UsageError(FormatText(app_text::kBadAddress, {role, e.what()}));
  }
}

void AddRecipients(std::vector<Mailbox>& into, std::string_view list, std::string_view role) {
  for (std::string_view entry : SplitAddressList(list)) into.push_back(ParseMailbox(entry, role));
}

// Whether ParseServerAddress took a port off the host argument: the host it
// gives is shorter and the argument ends in ":" and digits. A host it only
// unwraps ("[::1]") does not end so.
bool NamesPort(std::string_view argument, std::string_view host) {
  if (host == argument) return false;
  const std::size_t colon = argument.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == argument.size()) return false;
  const std::string_view digits = argument.substr(colon + 1);
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Refuses a host argument that ParseServerAddress kept whole although it
// meant a port ("mx:0", "mx:abc", "[::1]:99999"), and a bare IPv6 address
// that reads as well as an address and a port ("::1:2525" is the address
// ::1:2525, or ::1 with port 2525). "::1" and "2001:db8::25" are no such
// case: "::" and "2001:db8:" are no addresses.
void CheckHostArgument(std::string_view argument, const ServerAddress& server) {
  if (server.host != argument) return;
  const std::string shown = Printable(argument);
  if (argument.starts_with('[')) {
    const std::size_t close = argument.find(']');
    if (close == std::string_view::npos || close == 1 || close + 1 == argument.size()) return;
    std::string_view port = argument.substr(close + 1);
    if (port.starts_with(':')) port.remove_prefix(1);
    Refuse(app_text::kBadHostPort, {shown, Printable(port)});
  }
  const std::size_t colon = argument.find(':');
  const std::size_t last = argument.rfind(':');
  if (colon == std::string_view::npos || (colon == last && colon == 0)) return;
  if (colon == last) Refuse(app_text::kBadHostPort, {shown, Printable(argument.substr(colon + 1))});
  const std::string_view address = argument.substr(0, last);
  const std::string_view port = argument.substr(last + 1);
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return;
  if (!SocketStack::IsIpv6Literal(address)) return;
  Refuse(app_text::kAmbiguousIpv6, {shown, std::string(address), std::string(port),
                                    std::string(address), std::string(port), shown});
}

// The limit QUILLO_TIMEOUT sets; a malformed value adds a warning.
TimeLimit LimitFromVariable(const std::optional<std::string>& value,
                            std::vector<std::string>& warnings) {
  if (!value || value->empty()) return kNoTimeLimit;
  const auto seconds = ParsePositiveNumber(*value, kMaxTimeoutSeconds);
  if (!seconds) {
    warnings.push_back(
        FormatText(app_text::kBadTimeoutVariable, {*value, std::to_string(kMaxTimeoutSeconds)}));
    return kNoTimeLimit;
  }
  return std::chrono::seconds(*seconds);
}

// The TLS mode and the certificate check, which only a TLS mode uses.
void ApplyTlsOptions(const CommandLine& line, SendRequest& request) {
  if (line.startTls && line.implicitTls) Refuse(app_text::kBothTlsModes, {});
  std::vector<std::string_view> checks;
  if (line.caFile) checks.push_back("--ca-file");
  if (line.fingerprint) checks.push_back("--fingerprint");
  if (line.insecure) checks.push_back("--insecure");
  if (checks.size() > 1) Refuse(app_text::kTwoCertificateChecks, {checks[0], checks[1]});
  if (line.startTls) request.encryption = TlsMode::kStartTls;
  if (line.implicitTls) request.encryption = TlsMode::kImplicit;
  // A check asked for but never made would look like protection.
  if (!checks.empty() && request.encryption == TlsMode::kNone) {
    Refuse(app_text::kTlsOptionWithoutMode, {checks[0]});
  }
  request.tls.SetHost(request.host);
  if (line.caFile) request.tls.UseCaFile(*line.caFile);
  if (line.fingerprint) request.tls.UseFingerprint(*line.fingerprint);
  if (line.insecure) {
    request.tls.UseNoCheck();
    request.warnings.emplace_back(app_text::kInsecureWarning);
  }
}

// The message's parts as the command line gives them, by position or by name.
struct MessageArguments {
  std::string from;
  std::string_view fromRole;  // as refusals name it: "FROM" or "--from"
  std::vector<std::string> to;
  std::string_view toRole;
  std::string_view noRecipient;
  std::string body;
  std::string host;
  std::string subject;
};

// The first of --from, --to, --subject, --body and --host given, if any.
std::optional<std::string_view> FirstNamedOption(const CommandLine& line) {
  if (line.from) return "--from";
  if (!line.to.empty()) return "--to";
  if (line.subject) return "--subject";
  if (line.body) return "--body";
  if (line.host) return "--host";
  return std::nullopt;
}

MessageArguments PositionalMessage(const CommandLine& line) {
  CheckPositionalCount(line);
  const std::vector<std::string>& args = line.positionals;
  return {args[0], "FROM", {args[1]}, "TO", app_text::kNoRecipient, args[2], args[3], args[4]};
}

// The named form takes no positionals at all, so that a half-converted
// command line is not read as something else.
MessageArguments NamedMessage(const CommandLine& line, const ProgramEnvironment& environment) {
  const std::string_view named = *FirstNamedOption(line);
  if (!line.positionals.empty()) {
    Refuse(app_text::kNamedAndPositional, {named, Printable(line.positionals.front())});
  }
  if (!line.from) Refuse(app_text::kNamedNeedsFrom, {});
  if (!line.host) Refuse(app_text::kNamedNeedsHost, {});
  if (!line.subject) Refuse(app_text::kNamedNeedsSubject, {});
  std::string body;
  if (line.body) {
    body = *line.body;
  } else if (!environment.inputIsTerminal) {
    body = kStandardInputName;
  } else {
    Refuse(app_text::kNamedNeedsBody, {});
  }
  return {*line.from, "--from",   line.to,      "--to", app_text::kNamedNoRecipient,
          body,       *line.host, *line.subject};
}

// A ready-made message: the named form without --subject and --body, whose
// sender and recipients may come from its headers instead.
MessageArguments RawMessageArguments(const CommandLine& line) {
  if (!line.positionals.empty()) {
    Refuse(app_text::kNamedAndPositional, {"--raw", Printable(line.positionals.front())});
  }
  if (line.subject) Refuse(app_text::kRawWith, {"--subject"});
  if (line.body) Refuse(app_text::kRawWith, {"--body"});
  if (!line.attachments.empty()) Refuse(app_text::kRawWith, {"--attach"});
  if (!line.headers.empty()) Refuse(app_text::kRawWith, {"--header"});
  if (!line.host) Refuse(app_text::kNamedNeedsHost, {});
  return {line.from.value_or(""),    "--from",  line.to,    "--to",
          app_text::kRawNoRecipient, *line.raw, *line.host, ""};
}

void CheckRecipientLimit(const SendRequest& request, const AccountSettings& account) {
  if (!account.maxRecipients) return;
  const std::size_t count = request.to.size() + request.cc.size() + request.bcc.size();
  if (count <= account.maxRecipients->value) return;
  throw ProviderLimitExceeded(
      FormatText(app_text::kOverRecipientLimit,
                 {std::to_string(count), std::to_string(account.maxRecipients->value),
                  account.maxRecipients->origin.Describe()}));
}

// The host argument and --port.
void ApplyServer(std::string_view argument, const CommandLine& line, SendRequest& request) {
  const ServerAddress server = ParseServerAddress(argument);
  CheckHostArgument(argument, server);
  request.host = server.host;
  if (NamesPort(argument, server.host)) {
    if (line.port) {
      Refuse(app_text::kPortGivenTwice, {std::to_string(*line.port), std::string(argument)});
    }
    request.port = server.port;
  } else {
    request.port = line.port;
  }
}

// What a send and a check share once the server is known: the credentials,
// the EHLO name, TLS and the time limits.
void ApplySession(const CommandLine& line, const ProgramEnvironment& environment,
                  const AccountSecret* accountSecret, SendRequest& request) {
  request.credential =
      PlanCredentials(line, environment.secrets, accountSecret, environment.prompt);
  request.credential.server = request.host;
  request.heloName = line.heloName.value_or("");
  request.verbose = line.verbose;
  ApplyTlsOptions(line, request);
  const TimeLimit limit = line.timeout
                              ? TimeLimit(*line.timeout)
                              : LimitFromVariable(environment.quilloTimeout, request.warnings);
  if (limit) {
    request.replyLimit = limit;
    request.connectLimit = limit;
  }
}

// The first option given that only a message has use for.
std::optional<std::string_view> MessageOption(const CommandLine& line) {
  const std::pair<bool, std::string_view> options[] = {
      {line.dryRun, "--dry-run"},
      {line.from.has_value(), "--from"},
      {!line.to.empty(), "--to"},
      {line.subject.has_value(), "--subject"},
      {line.body.has_value(), "--body"},
      {!line.cc.empty(), "--cc"},
      {!line.bcc.empty(), "--bcc"},
      {!line.attachments.empty(), "--attach"},
      {!line.headers.empty(), "--header"},
      {line.allowPartial, "--allow-partial"},
      {line.notify.has_value(), "--notify"},
      {line.ret.has_value(), "--ret"},
      {line.envid.has_value(), "--envid"},
      {line.orcpt, "--orcpt"},
      {line.requireDsn, "--require-dsn"},
  };
  for (const auto& [given, name] : options) {
    if (given) return name;
  }
  return std::nullopt;
}

// What the account says of a ready-made message's sender and local names.
void ApplyLocalNames(ReadyMade& raw, const AccountSettings& account) {
  if (account.from) raw.defaultSender = account.from->value;
  raw.rewriteFrom = account.RewriteFrom();
  raw.localNames = LocalNamesOf(account);
}

}  // namespace

uint16_t SendRequest::Port() const {
  if (port) return *port;
  switch (encryption) {
    case TlsMode::kStartTls:
      return kDefaultStartTlsPort;
    case TlsMode::kImplicit:
      return kDefaultImplicitTlsPort;
    case TlsMode::kNone:
      break;
  }
  return kDefaultSmtpPort;
}

ProgramEnvironment ProgramEnvironment::FromProcess() {
  ProgramEnvironment environment;
  if (const char* value = std::getenv("QUILLO_TIMEOUT")) environment.quilloTimeout = value;
  environment.secrets = SecretVariables::FromProcess();
  environment.inputIsTerminal = IsTerminal(0);
  if (CanPromptForPassword()) environment.prompt = PasswordPrompt::kOnTerminal;
  return environment;
}

bool WantsUsageText(const CommandLine& line) {
  return line.positionals.size() < 5 && line.optionCount == 0;
}

SendRequest MakeRequest(const CommandLine& given, const ProgramEnvironment& environment,
                        const AccountSettings* account, std::string_view accountName) {
  CommandLine line = given;
  // The copy holds PASSWORD too.
  const StringsWipedOnExit wipePositionals(line.positionals);
  std::optional<AccountSecret> accountSecret;
  if (account != nullptr) {
    ApplyAccount(line, *account, environment);
    accountSecret = AccountSecretOf(*account);
  }
  if (line.readRecipients && !line.raw) Refuse(app_text::kReadRecipientsWithoutRaw, {});
  const MessageArguments message = line.raw                 ? RawMessageArguments(line)
                                   : FirstNamedOption(line) ? NamedMessage(line, environment)
                                                            : PositionalMessage(line);
  SendRequest request;
  // A ready-made message may name its sender in its headers.
  if (!line.raw || !message.from.empty()) {
    request.sender = ParseMailbox(message.from, message.fromRole);
  }
  for (const std::string& list : message.to) AddRecipients(request.to, list, message.toRole);
  for (const std::string& list : line.cc) AddRecipients(request.cc, list, "--cc");
  for (const std::string& list : line.bcc) AddRecipients(request.bcc, list, "--bcc");
  if (request.to.empty() && request.cc.empty() && request.bcc.empty() && !line.readRecipients) {
    Refuse(message.noRecipient, {});
  }
  request.bodyFile = message.body;
  if (line.raw) {
    request.raw.emplace();
    request.raw->file = *line.raw;
    request.raw->readRecipients = line.readRecipients;
  }

  ApplyServer(message.host, line, request);
  request.subject = message.subject;
  ApplySession(line, environment, accountSecret ? &*accountSecret : nullptr, request);
  if (account != nullptr && request.raw) ApplyLocalNames(*request.raw, *account);
  if (account != nullptr && request.credential.origin == SecretOrigin::kOAuthLogin) {
    request.credential.oauthAccount.oauth2 = account->oauth2;
    request.credential.accountName = accountName;
  }
  request.account = accountName;
  if (account != nullptr) {
    ApplyPreferredMechanism(request.credential, line, *account);
    CheckRecipientLimit(request, *account);
    if (account->provider) request.provider = account->provider->value;
    request.maxMessageSize = account->maxMessageSize;
  }
  if (line.queue) {
    // A later run reaches the server as this command line says, and takes
    // what the account gives from the account as it is then.
    request.queue = line.queue;
    request.queueHost = given.host                     ? *given.host
                        : given.positionals.size() > 3 ? given.positionals[3]
                                                       : std::string();
    request.queueRoute = QueueRoute(given);
  }

  for (const std::string& list : line.replyTo) AddRecipients(request.replyTo, list, "--reply-to");
  request.attachments = line.attachments;
  request.htmlFile = line.htmlFile.value_or("");
  if (!line.inlines.empty() && !line.htmlFile) Refuse(app_text::kInlineWithoutHtml, {});
  for (std::size_t i = 0; i < line.inlines.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (line.inlines[k].contentId == line.inlines[i].contentId) {
        Refuse(app_text::kContentIdRepeated, {Printable(line.inlines[i].contentId)});
      }
    }
  }
  request.inlines = line.inlines;
  if (line.tree && !line.dryRun) Refuse(app_text::kTreeWithoutDryRun, {});
  request.tree = line.tree;
  request.headers = line.headers;
  request.dryRun = line.dryRun;
  request.noProgress = line.noProgress;
  request.allowPartial = line.allowPartial;
  if (line.retryQuota && !line.retries && !line.retryFor) {
    throw UsageError(std::string(app_text::kRetryQuotaAlone));
  }
  request.retry = {line.retries, line.retryFor, line.retryQuota};
  request.notify = line.notify;
  request.ret = line.ret;
  request.envid = line.envid;
  request.orcpt = line.orcpt;
  request.requireDsn = line.requireDsn;
  if (request.requireDsn && !request.AsksForDsn()) Refuse(app_text::kRequireDsnAlone, {});
  return request;
}

SendRequest MakeCheckRequest(const CommandLine& given, const ProgramEnvironment& environment,
                             const AccountSettings* account) {
  if (given.lateOption) Refuse(app_text::kCheckOptionAfterHost, {given.lateOption->name});
  if (const std::optional<std::string_view> option = MessageOption(given)) {
    Refuse(app_text::kCheckSendsNoMessage, {*option});
  }
  const std::vector<std::string>& args = given.positionals;
  if (given.host && !args.empty()) Refuse(app_text::kCheckHostTwice, {Printable(args.front())});
  if (args.size() > 1) Refuse(app_text::kCheckOneHost, {std::to_string(args.size())});
  // The account fills in what the command line leaves open: without HOST,
  // its server too. What it adds for a message (from, headers) goes unused.
  CommandLine line = given;
  std::optional<AccountSecret> accountSecret;
  if (account != nullptr) {
    ApplyAccount(line, *account, environment);
    accountSecret = AccountSecretOf(*account);
  }
  const std::string host = line.host ? *line.host : args.empty() ? "" : args.front();
  if (host.empty()) Refuse(app_text::kCheckNeedsHost, {});
  SendRequest request;
  ApplyServer(host, line, request);
  ApplySession(line, environment, accountSecret ? &*accountSecret : nullptr, request);
  if (account != nullptr) {
    ApplyPreferredMechanism(request.credential, line, *account);
    if (account->provider) request.provider = account->provider->value;
  }
  return request;
}

}  // namespace quillo
