// What one run of the program is asked to do, made from its command line and
// environment once every argument has been checked together.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/credentials.h"
#include "app/local_names.h"
#include "app/options.h"
#include "app/retry.h"
#include "config/account_settings.h"
#include "message/raw_message.h"
#include "smtp/smtp_client.h"
#include "tls/tls_settings.h"
#include "util/time_limit.h"

namespace quillo {

inline constexpr uint16_t kDefaultSmtpPort = 25;
inline constexpr uint16_t kDefaultStartTlsPort = 587;
inline constexpr uint16_t kDefaultImplicitTlsPort = 465;
// The BODYFILE that stands for standard input.
inline constexpr std::string_view kStandardInputName = "-";

// One mailbox of the envelope and the headers.
struct Mailbox {
  std::string displayName;  // "" when none
  std::string address;      // as EnvelopeAddress::Mailbox writes it
};

// How a ready-made message (--raw, the sendmail personality) is sent: the
// message as it is, its envelope from the request and its headers.
struct ReadyMade {
  std::string file;  // kStandardInputName: standard input
  DotLine dotLine = DotLine::kIsData;
  // -t: the recipients of To, Cc and Bcc as well as the request's.
  bool readRecipients = false;
  // The display name of a From the message lacks (-F).
  std::string senderName;
  // The sender when neither the request nor the headers give one: the
  // account's from.
  std::string defaultSender;
  // A sender without a domain becomes defaultSender.
  bool rewriteFrom = false;
  LocalNames localNames;
};

struct SendRequest {
  Mailbox sender;
  std::vector<Mailbox> to;
  std::vector<Mailbox> cc;
  std::vector<Mailbox> bcc;
  std::string bodyFile;  // kStandardInputName: standard input
  std::string subject;
  std::string host;
  std::optional<uint16_t> port;  // none: the default port
  std::string heloName;          // "": the local host name
  // The user name and where the password or token comes from.
  CredentialPlan credential;
  // Reply-To: empty for FROM's address.
  std::vector<Mailbox> replyTo;
  std::vector<AttachmentSpec> attachments;
  // The HTML file, "" for none, and the files it shows.
  std::string htmlFile;
  std::vector<InlineSpec> inlines;
  std::vector<HeaderField> headers;
  // Each wait for a server reply; 10 minutes, no shorter than the client
  // time-outs that RFC 5321 recommends.
  TimeLimit replyLimit = std::chrono::minutes(10);
  // kNoTimeLimit: the platform's own connect time-out.
  TimeLimit connectLimit = kNoTimeLimit;
  bool verbose = false;
  bool dryRun = false;
  // With dryRun: the MIME structure instead of the bytes.
  bool tree = false;
  bool noProgress = false;
  // Send to the recipients the server takes when it refuses others.
  bool allowPartial = false;
  // What the envelope asks of delivery status notifications.
  std::optional<DsnNotify> notify;
  std::optional<DsnReturn> ret;
  std::optional<std::string> envid;
  bool orcpt = false;
  // Fail when the server does not offer DSN rather than leave them out.
  bool requireDsn = false;

  // Whether any of the four above is given.
  bool AsksForDsn() const { return notify || ret || envid || orcpt; }
  TlsMode encryption = TlsMode::kNone;
  // The host as typed and how its certificate is checked; used only with a
  // TLS mode.
  TlsSettings tls;
  // Set: the message is ready-made, and sender.address may be "" or a local
  // name (settled with the headers).
  std::optional<ReadyMade> raw;
  // The account's provider profile ("" none), whose advice a reply may get,
  // and the message size limit checked before connecting.
  std::string provider;
  std::optional<Setting<uint64_t>> maxMessageSize;
  // --queue: where a send that fails for now leaves the message, with the
  // account ("" none), the host the command line names ("" the account's)
  // and the options (QueueRoute) that a later run reaches the server with.
  std::optional<std::string> queue;
  std::string account;
  std::string queueHost;
  std::vector<std::string> queueRoute;
  // Which failures are tried again, how often and for how long.
  RetryPolicy retry;
  // Texts for standard error that do not stop the send.
  std::vector<std::string> warnings;

  // The port given, else the default of the mode: 25, 587 or 465.
  uint16_t Port() const;
};

// The environment variables the program reads.
struct ProgramEnvironment {
  std::optional<std::string> quilloTimeout;
  SecretVariables secrets;
  // Whether standard input is a terminal, which the named form does not
  // take a body from.
  bool inputIsTerminal = false;
  // Whether --user alone may ask for the password.
  PasswordPrompt prompt = PasswordPrompt::kUnavailable;

  static ProgramEnvironment FromProcess();
};

// Whether the command line is the usage case of old: fewer than five
// arguments and no option.
bool WantsUsageText(const CommandLine& line);

// Checks the arguments together and makes the request: five or seven
// non-empty positionals, or the named form (--from, --to, --subject, --body,
// --host) and none; --port not beside a HOST:PORT; FROM and every
// recipient of TO, --cc and --bcc an address (EnvelopeAddress), at least
// one recipient in all; every --reply-to entry an address; --inline only
// with --html, no Content-ID twice; --tree only with --dry-run; the time
// limits from --timeout, else QUILLO_TIMEOUT (a malformed value becomes a
// warning); --starttls or --tls, not both, and at most one of --ca-file,
// --fingerprint and --insecure, only with one of them (--insecure adds a
// warning); the credentials as PlanCredentials checks them. With an account,
// what the command line leaves open comes from it (ApplyAccount), and a
// message to more recipients than its max_recipients is refused
// (ProviderLimitExceeded). Throws UsageError.
SendRequest MakeRequest(const CommandLine& line, const ProgramEnvironment& environment,
                        const AccountSettings* account = nullptr,
                        std::string_view accountName = {});

// The request of --check, which names a server and sends no message: one
// positional, HOST[:PORT], or --host, and no option after it; no option
// that only a message uses (--cc, --attach, --notify, ...); the rest checked
// as MakeRequest checks it. With an account, what the command line leaves
// open comes from it, the server included when neither names one. The
// message fields stay empty. Throws UsageError and ConfigurationError.
SendRequest MakeCheckRequest(const CommandLine& line, const ProgramEnvironment& environment,
                             const AccountSettings* account = nullptr);

}  // namespace quillo
