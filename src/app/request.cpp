#include "app/request.h"

#include <array>
#include <cstdlib>

#include "app/account.h"
#include "app/address_list.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/command_line.h"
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

void CheckRecipientLimit(const SendRequest& request, const AccountSettings& account) {
  if (!account.maxRecipients) return;
  const std::size_t count = request.to.size() + request.cc.size() + request.bcc.size();
  if (count <= account.maxRecipients->value) return;
  throw ProviderLimitExceeded(
      FormatText(app_text::kOverRecipientLimit,
                 {std::to_string(count), std::to_string(account.maxRecipients->value),
                  account.maxRecipients->origin.Describe()}));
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
  const MessageArguments message =
      FirstNamedOption(line) ? NamedMessage(line, environment) : PositionalMessage(line);
  SendRequest request;
  request.sender = ParseMailbox(message.from, message.fromRole);
  for (const std::string& list : message.to) AddRecipients(request.to, list, message.toRole);
  for (const std::string& list : line.cc) AddRecipients(request.cc, list, "--cc");
  for (const std::string& list : line.bcc) AddRecipients(request.bcc, list, "--bcc");
  if (request.to.empty() && request.cc.empty() && request.bcc.empty()) {
    Refuse(message.noRecipient, {});
  }
  request.bodyFile = message.body;

  const ServerAddress server = ParseServerAddress(message.host);
  CheckHostArgument(message.host, server);
  request.host = server.host;
  if (NamesPort(message.host, server.host)) {
    if (line.port) Refuse(app_text::kPortGivenTwice, {std::to_string(*line.port), message.host});
    request.port = server.port;
  } else {
    request.port = line.port;
  }
  request.subject = message.subject;
  request.credential =
      PlanCredentials(line, environment.secrets, accountSecret ? &*accountSecret : nullptr);
  if (account != nullptr && request.credential.origin == SecretOrigin::kOAuthLogin) {
    request.credential.oauthAccount.oauth2 = account->oauth2;
    request.credential.accountName = accountName;
  }
  if (account != nullptr) {
    ApplyPreferredMechanism(request.credential, line, *account);
    CheckRecipientLimit(request, *account);
    if (account->provider) request.provider = account->provider->value;
    request.maxMessageSize = account->maxMessageSize;
  }

  request.heloName = line.heloName.value_or("");
  request.attachments = line.attachments;
  request.headers = line.headers;
  request.verbose = line.verbose;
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
  ApplyTlsOptions(line, request);

  const TimeLimit limit = line.timeout
                              ? TimeLimit(*line.timeout)
                              : LimitFromVariable(environment.quilloTimeout, request.warnings);
  if (limit) {
    request.replyLimit = limit;
    request.connectLimit = limit;
  }
  return request;
}

}  // namespace quillo
