// What one run of the program is asked to do, made from its command line and
// environment once every argument has been checked together.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/credentials.h"
#include "app/options.h"
#include "app/retry.h"
#include "config/account_settings.h"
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
  std::vector<std::string> attachments;
  std::vector<HeaderField> headers;
  // Each wait for a server reply; 10 minutes, no shorter than the client
  // time-outs that RFC 5321 recommends.
  TimeLimit replyLimit = std::chrono::minutes(10);
  // kNoTimeLimit: the platform's own connect time-out.
  TimeLimit connectLimit = kNoTimeLimit;
  bool verbose = false;
  bool dryRun = false;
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
  // The account's provider profile ("" none), whose advice a reply may get,
  // and the message size limit checked before connecting.
  std::string provider;
  std::optional<Setting<uint64_t>> maxMessageSize;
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

  static ProgramEnvironment FromProcess();
};

// Whether the command line is the usage case of old: fewer than five
// arguments and no option.
bool WantsUsageText(const CommandLine& line);

// Checks the arguments together and makes the request: five or seven
// non-empty positionals, or the named form (--from, --to, --subject, --body,
// --host) and none; --port not beside a HOST:PORT; FROM and every
// recipient of TO, --cc and --bcc an address (EnvelopeAddress), at least
// one recipient in all; the time limits from --timeout, else QUILLO_TIMEOUT
// (a malformed value becomes a warning); --starttls or --tls, not both, and
// at most one of --ca-file, --fingerprint and --insecure, only with one of
// them (--insecure adds a warning); the credentials as PlanCredentials
// checks them. With an account, what the command line leaves open comes
// from it (ApplyAccount), and a message to more recipients than its
// max_recipients is refused (ProviderLimitExceeded). Throws UsageError.
SendRequest MakeRequest(const CommandLine& line, const ProgramEnvironment& environment,
                        const AccountSettings* account = nullptr,
                        std::string_view accountName = {});

}  // namespace quillo
