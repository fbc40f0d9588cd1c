/*
 * Parses the command line against one table, kOptions. Each row carries an option's long and short
 * name, value label, repeat rule and help text, plus an apply function that writes into
 * CommandLine. ParseCommandLine walks the arguments, finds rows with FindLong or FindShort and
 * passes each to an OptionReader. The reader counts uses per row so that a repeated kOnce option
 * is refused. What remains becomes the positionals. The help text is built from the same rows, and
 * every value check throws UsageError through Refuse.
 */
#include "app/options.h"

#include <algorithm>
#include <array>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/command_line.h"
#include "message/message.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Marked noreturn: callers such as ParseAuthOption and ParseFingerprintOption end a catch block
// with it and return nothing after it.
[[noreturn]] void Refuse(std::string_view pattern, std::initializer_list<std::string_view> args) {
  throw UsageError(FormatText(pattern, args));
}

// Header names that quillo writes itself; "Content-" stands for all of its kind.
constexpr std::array<std::string_view, 12> kOwnHeaders = {
    "From",     "To",         "Cc",           "Subject",  "Date",      "Sender",
    "Reply-To", "Message-ID", "MIME-Version", "X-Mailer", "X-Library", "X-Priority",
};

bool IsOwnHeader(std::string_view name) {
  if (StartsWithNoCase(name, "Content-")) return true;
  return std::any_of(kOwnHeaders.begin(), kOwnHeaders.end(),
                     [&](std::string_view own) { return EqualsNoCase(name, own); });
}

// A header name is printable ASCII without the colon.
bool IsHeaderName(std::string_view name) {
  // Only bytes 33 to 126 other than ":" are allowed, so a blank, a control byte or any non-ASCII
  // byte makes the name invalid.
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return c > ' ' && c < 127 && c != ':'; });
}

// The checks run in order: the syntax, then the reserved names, then Bcc. "From: x" is refused as
// reserved, while "X-Tag:  a b" gives the name "X-Tag" and the value after the colon with
// StripBlanks applied.
HeaderField ParseHeaderOption(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  // With no colon, name is the whole text, so the colon test must come first for the right
  // refusal.
  if (colon == std::string_view::npos || !IsHeaderName(name)) Refuse(app_text::kBadHeader, {text});
  if (IsOwnHeader(name)) Refuse(app_text::kReservedHeader, {name});
  if (EqualsNoCase(name, "Bcc")) Refuse(app_text::kBccHeader, {name});
  return {std::string(name), std::string(StripBlanks(text.substr(colon + 1)))};
}

SaslMechanism ParseAuthOption(std::string_view value) {
  try {
    return ParseMechanism(value);
  } catch (const UnknownAuthMechanism&) {
    // The refusal lists the known mechanisms joined by " or ".
    Refuse(app_text::kBadAuth, {value, KnownMechanismNames(" or ")});
  }
}

// The value of an option that names a user, a file or a command; an empty
// one would only fail later with a less clear reason.
std::string NonEmptyValue(std::string_view option, std::string_view value) {
  if (value.empty()) Refuse(app_text::kOptionNeedsValue, {option});
  return std::string(value);
}

bool IsHeloName(std::string_view name) {
  // A HELO name is refused if it is empty or holds any byte that IsControlOrBlank flags, or DEL.
  return !name.empty() && std::none_of(name.begin(), name.end(),
                                       [](char c) { return IsControlOrBlank(c) || c == 127; });
}

CertificateFingerprint ParseFingerprintOption(std::string_view text) {
  try {
    return CertificateFingerprint::Parse(text);
  } catch (const TlsError&) {
    // An unparsable fingerprint becomes a usage error quoting the text as typed.
    Refuse(app_text::kBadFingerprint, {text});
  }
}

// "never", or success, failure and delay joined by commas, each at most once.
DsnNotify ParseNotifyOption(std::string_view text) {
  // "never" is matched in any letter case and returns with no event set by this function.
  if (EqualsNoCase(text, "never")) return DsnNotify{};
  DsnNotify notify;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // On the last word, comma is npos, so the substring runs to the end of the text.
    const std::string_view word = text.substr(start, comma - start);
    bool* event = EqualsNoCase(word, "success")   ? &notify.success
                  : EqualsNoCase(word, "failure") ? &notify.failure
                  : EqualsNoCase(word, "delay")   ? &notify.delay
                                                  : nullptr;
    // Unknown or empty words ("success," or ",,") are refused, and so is a repeated one:
    // "success,success" fails at the second word because its flag is already true.
    if (event == nullptr || *event) Refuse(app_text::kBadNotify, {text});
    *event = true;
    if (comma == std::string_view::npos) return notify;
    start = comma + 1;
  }
}

// The most --retry takes.
constexpr uint64_t kMaxRetries = 100;
// The longest --retry-for takes: a week.
constexpr uint64_t kMaxRetrySeconds = 7 * 24 * 3600;

// The row order is the order of --help. OptionReader indexes its counters by position in this
// array, so rows must not be reordered between parsing and counting.
constexpr OptionRow kOptions[] = {
    {"help", 'h', "", Repeat::kAllowed, "print this help and exit",
     [](CommandLine& line, std::string_view) { line.help = true; }},
    {"version", 'V', "", Repeat::kAllowed, "print the version and exit",
     [](CommandLine& line, std::string_view) { line.version = true; }},
    {"verbose", 'v', "", Repeat::kAllowed,
     "show the SMTP dialogue on standard error (C: sent, S: received; no credentials)",
     [](CommandLine& line, std::string_view) { line.verbose = true; }},
    {"dry-run", '\0', "", Repeat::kAllowed,
     "write the message to standard output as it would follow DATA; connect to nothing",
     [](CommandLine& line, std::string_view) { line.dryRun = true; }},
    {"tree", '\0', "", Repeat::kAllowed,
     "with --dry-run: one line per MIME part (type, charset, transfer encoding, size before "
     "encoding, name or Content-ID) instead of the message",
     [](CommandLine& line, std::string_view) { line.tree = true; }},
    {"check", '\0', "", Repeat::kAllowed,
     "send nothing: connect to HOST[:PORT] (the one argument, --host or the account's), log in "
     "when "
     "credentials are given, and print what the server offers, its TLS certificate and the "
     "login's result",
     [](CommandLine& line, std::string_view) { line.check = true; }},
    {"port", '\0', "N", Repeat::kOnce, "the server's port, 1 to 65535 (not with HOST:PORT)",
     [](CommandLine& line, std::string_view value) {
       const auto port = ParsePositiveNumber(value, 65535);
       // ParsePositiveNumber refuses 0 and anything above 65535, so the cast to uint16_t keeps the
       // value.
       if (!port) Refuse(app_text::kBadPort, {value});
       line.port = static_cast<uint16_t>(*port);
     }},
    {"timeout", '\0', "SECONDS", Repeat::kOnce,
     "limit for the connect and for each reply (default 600; replaces QUILLO_TIMEOUT)",
     [](CommandLine& line, std::string_view value) {
       const auto seconds = ParsePositiveNumber(value, kMaxTimeoutSeconds);
       // The refusal quotes the typed value and the largest number of seconds accepted.
       if (!seconds) Refuse(app_text::kBadTimeout, {value, std::to_string(kMaxTimeoutSeconds)});
       line.timeout = std::chrono::seconds(*seconds);
     }},
    {"helo", '\0', "NAME", Repeat::kOnce,
     "the name sent with EHLO and HELO (default: the host name if it holds a dot, else the "
     "local address as a literal such as [192.0.2.1])",
     [](CommandLine& line, std::string_view value) {
       if (!IsHeloName(value)) Refuse(app_text::kBadHeloName, {value});
       line.heloName = value;
     }},
    // The configuration file.
    {"account", 'a', "NAME", Repeat::kOnce,
     "use the account NAME of the configuration file (default: the first whose match_from "
     "matches the sender, else default_account)",
     [](CommandLine& line, std::string_view value) {
       // NonEmptyValue refuses "--account=" or an empty next argument at once.
       line.account = NonEmptyValue("--account", value);
     }},
    {"config", '\0', "FILE", Repeat::kOnce,
     "read the configuration from FILE (default: QUILLO_CONFIG, "
     "~/.config/quillo/config.toml, /etc/quillo/config.toml)",
     [](CommandLine& line, std::string_view value) {
       line.configFile = NonEmptyValue("--config", value);
     }},
    {"show-config", '\0', "", Repeat::kAllowed,
     "print the settings a send would use and where each comes from (secrets by their source "
     "only), and exit",
     [](CommandLine& line, std::string_view) { line.showConfig = true; }},
    {"oauth2-login", '\0', "", Repeat::kAllowed,
     "log in to the account's OAuth provider once (its oauth2_* settings) and keep the tokens, "
     "and exit",
     [](CommandLine& line, std::string_view) { line.oauth2Login = true; }},
    {"oauth2-status", '\0', "", Repeat::kAllowed,
     "print when the account's OAuth token expires, its scopes and token endpoint (never a "
     "token), and exit",
     [](CommandLine& line, std::string_view) { line.oauth2Status = true; }},
    // The message by name, in place of the arguments.
    {"from", '\0', "ADDRESS", Repeat::kOnce,
     "the sender, as FROM (in place of the arguments; default: the account's from)",
     [](CommandLine& line, std::string_view value) { line.from = NonEmptyValue("--from", value); }},
    {"to", '\0', "LIST", Repeat::kAllowed, "recipients, as TO; repeatable",
     [](CommandLine& line, std::string_view value) { line.to.emplace_back(value); }},
    {"subject", '\0', "TEXT", Repeat::kOnce, "the subject, as SUBJECT",
     [](CommandLine& line, std::string_view value) {
       line.subject = NonEmptyValue("--subject", value);
     }},
    {"body", '\0', "FILE", Repeat::kOnce,
     "the body, as BODYFILE (\"-\" or no --body with standard input not a terminal: "
     "standard input)",
     [](CommandLine& line, std::string_view value) { line.body = NonEmptyValue("--body", value); }},
    {"host", '\0', "HOST[:PORT]", Repeat::kOnce,
     "the SMTP server, as HOST[:PORT] (default: the account's host and port)",
     [](CommandLine& line, std::string_view value) { line.host = NonEmptyValue("--host", value); }},
    {"raw", '\0', "FILE", Repeat::kOnce,
     "send FILE (\"-\": standard input), a complete message, as it is, adding only a missing "
     "Date and Message-ID (and From for --from) and leaving out Bcc; with the named form, "
     "--subject and --body aside",
     [](CommandLine& line, std::string_view value) { line.raw = NonEmptyValue("--raw", value); }},
    {"read-recipients", '\0', "", Repeat::kAllowed,
     "with --raw: the To, Cc and Bcc addresses of the message are recipients too",
     [](CommandLine& line, std::string_view) { line.readRecipients = true; }},
    {"sendmail", '\0', "", Repeat::kOnce,
     "as the first argument: the rest is a sendmail command line, the message on standard "
     "input (see \"Using quillo as sendmail\" in the README)",
     [](CommandLine&, std::string_view) { Refuse(app_text::kSendmailNotFirst, {}); }},
    {"cc", '\0', "LIST", Repeat::kAllowed, "more recipients, named in the Cc header; repeatable",
     [](CommandLine& line, std::string_view value) { line.cc.emplace_back(value); }},
    {"bcc", '\0', "LIST", Repeat::kAllowed, "more recipients, named in no header; repeatable",
     [](CommandLine& line, std::string_view value) { line.bcc.emplace_back(value); }},
    {"reply-to", '\0', "LIST", Repeat::kAllowed,
     "the addresses replies go to, in place of FROM's; repeatable",
     [](CommandLine& line, std::string_view value) { line.replyTo.emplace_back(value); }},
    {"attach", '\0', "FILE[;name=N][;type=T]", Repeat::kAllowed,
     "send FILE as an attachment, shown under the name N (default: its file name), of type T "
     "(default: from /etc/mime.types); \";;\" stands for a \";\" in FILE or N; repeatable",
     [](CommandLine& line, std::string_view value) {
       line.attachments.push_back(ParseAttachOption(value));
     }},
    {"html", '\0', "FILE", Repeat::kOnce,
     "an HTML version of the message: with a BODYFILE that is not empty the reader chooses "
     "between the two, else the HTML goes alone",
     [](CommandLine& line, std::string_view value) {
       line.htmlFile = NonEmptyValue("--html", value);
     }},
    {"inline", '\0', "FILE[=CID]", Repeat::kAllowed,
     "a file (an image) the HTML shows as cid:CID (default CID: the file name); every cid: of "
     "the HTML needs one; repeatable",
     [](CommandLine& line, std::string_view value) {
       line.inlines.push_back(ParseInlineOption(value));
     }},
    {"header", '\0', "\"NAME: VALUE\"", Repeat::kAllowed,
     "an extra header line (not one quillo writes itself, nor Bcc); repeatable",
     [](CommandLine& line, std::string_view value) {
       line.headers.push_back(ParseHeaderOption(value));
     }},
    {"allow-partial", '\0', "", Repeat::kAllowed,
     "send to the recipients the server takes when it refuses others (a warning for each); "
     "without it, one refused recipient stops the message for all",
     [](CommandLine& line, std::string_view) { line.allowPartial = true; }},
    {"notify", '\0', "EVENTS", Repeat::kOnce,
     "ask for delivery status notices: never, or any of success,failure,delay (needs a server "
     "that offers DSN, else a warning)",
     [](CommandLine& line, std::string_view value) { line.notify = ParseNotifyOption(value); }},
    {"ret", '\0', "full|hdrs", Repeat::kOnce,
     "what a failure notice returns of the message: all of it, or its headers",
     [](CommandLine& line, std::string_view value) {
       // "full" and "hdrs" are matched in any letter case.
       if (EqualsNoCase(value, "full")) {
         line.ret = DsnReturn::kFull;
       } else if (EqualsNoCase(value, "hdrs")) {
         line.ret = DsnReturn::kHeaders;
       } else {
         Refuse(app_text::kBadRet, {value});
       }
     }},
    {"envid", '\0', "TEXT", Repeat::kOnce,
     "an identifier of this message that notices quote (1 to 100 printable ASCII characters)",
     [](CommandLine& line, std::string_view value) {
       // The text must pass IsEnvelopeIdText, or it is refused as typed.
       if (!IsEnvelopeIdText(value)) Refuse(app_text::kBadEnvid, {value});
       line.envid = value;
     }},
    {"orcpt", '\0', "", Repeat::kAllowed,
     "name each recipient's address as its original recipient (ORCPT) in notices",
     [](CommandLine& line, std::string_view) { line.orcpt = true; }},
    {"require-dsn", '\0', "", Repeat::kAllowed,
     "fail before MAIL (exit code 2) when the server does not offer DSN, instead of sending "
     "without the notice requests",
     [](CommandLine& line, std::string_view) { line.requireDsn = true; }},
    {"queue", '\0', "DIR", Repeat::kOnce,
     "when the send fails for now (4xx, network): keep the message in DIR, warn and exit 0; "
     "quillo --queue-run sends it later",
     [](CommandLine& line, std::string_view value) {
       line.queue = NonEmptyValue("--queue", value);
     }},
    {"queue-run", '\0', "", Repeat::kAllowed,
     "send what the queue (the argument DIR, else --queue DIR) holds, oldest first; remove "
     "what the server takes, move what it refuses for good to DIR/failed/",
     [](CommandLine& line, std::string_view) { line.queueRun = true; }},
    {"queue-list", '\0', "", Repeat::kAllowed,
     "list the queue (the argument DIR, else --queue DIR): id, age, sender, recipients, the "
     "last attempt's reason",
     [](CommandLine& line, std::string_view) { line.queueList = true; }},
    {"no-progress", '\0', "", Repeat::kAllowed,
     "no progress line (shown on a terminal for messages over 1 MiB)",
     [](CommandLine& line, std::string_view) { line.noProgress = true; }},
    {"retry", '\0', "N", Repeat::kOnce,
     "try a temporary failure again up to N more times (1 to 100), each over a new connection "
     "after a random wait of up to 5 s, doubling, at most 5 minutes",
     [](CommandLine& line, std::string_view value) {
       const auto retries = ParsePositiveNumber(value, kMaxRetries);
       if (!retries) Refuse(app_text::kBadRetry, {value, std::to_string(kMaxRetries)});
       // At most kMaxRetries (100), so the narrowing cast keeps the value.
       line.retries = static_cast<unsigned>(*retries);
     }},
    {"retry-for", '\0', "DURATION", Repeat::kOnce,
     "try a temporary failure again while DURATION (90s, 10m, 1h) has not passed since the "
     "first attempt",
     [](CommandLine& line, std::string_view value) {
       // ParseDuration returns nothing for a bad or too long duration, and the option is then
       // refused; the empty result stored first is not used after the throw.
       line.retryFor = ParseDuration(value);
       if (!line.retryFor) Refuse(app_text::kBadRetryFor, {value});
     }},
    {"retry-quota", '\0', "", Repeat::kAllowed,
     "also retry a sending limit (quota failure), which seldom clears within minutes",
     [](CommandLine& line, std::string_view) { line.retryQuota = true; }},
    {"exit-codes", '\0', "SCHEME", Repeat::kOnce,
     "default (1, 2, 3 by how far the send came) or sysexits (by the failure's class)",
     [](CommandLine& line, std::string_view value) {
       // Unlike --ret, the scheme names are compared exactly, so "Sysexits" is refused.
       if (value == "default") {
         line.exitCodes = ExitCodes::kDefault;
       } else if (value == "sysexits") {
         line.exitCodes = ExitCodes::kSysexits;
       } else {
         Refuse(app_text::kBadExitCodes, {value});
       }
     }},
    {"json", '\0', "", Repeat::kAllowed,
     "print the result as one JSON object on standard output, in place of \"error: N\" and on "
     "success too",
     [](CommandLine& line, std::string_view) { line.json = true; }},
    {"syslog", '\0', "", Repeat::kAllowed,
     "log one line for the send to the system log (facility mail)",
     [](CommandLine& line, std::string_view) { line.syslog = true; }},
    {"starttls", '\0', "", Repeat::kAllowed,
     "require STARTTLS before anything else is sent (default port 587)",
     [](CommandLine& line, std::string_view) { line.startTls = true; }},
    {"tls", '\0', "", Repeat::kAllowed, "speak TLS from the first byte (default port 465)",
     [](CommandLine& line, std::string_view) { line.implicitTls = true; }},
    {"ca-file", '\0', "FILE", Repeat::kOnce,
     "verify the server's certificate against the PEM bundle FILE, not the system's",
     [](CommandLine& line, std::string_view value) {
       // Checked here directly instead of through NonEmptyValue, with a refusal text of its own.
       if (value.empty()) Refuse(app_text::kEmptyCaFile, {});
       line.caFile = value;
     }},
    {"fingerprint", '\0', "HEX", Repeat::kOnce,
     "accept the server's certificate by its SHA-256 fingerprint (colons optional)",
     [](CommandLine& line, std::string_view value) {
       line.fingerprint = ParseFingerprintOption(value);
     }},
    {"insecure", '\0', "", Repeat::kAllowed,
     "do not verify the server's certificate at all (prints a warning)",
     [](CommandLine& line, std::string_view) { line.insecure = true; }},
    // Authentication.
    {"auth", '\0', "MECH", Repeat::kOnce,
     "authenticate with login, plain, xoauth2 or oauthbearer; fail when the server does not "
     "offer it (default: LOGIN, else PLAIN for a password; XOAUTH2, else OAUTHBEARER for a token)",
     [](CommandLine& line, std::string_view value) { line.auth = ParseAuthOption(value); }},
    {"user", '\0', "NAME", Repeat::kOnce,
     "the user name to authenticate as, with a password or a token from one of the options "
     "below or QUILLO_PASSWORD or QUILLO_OAUTH2_TOKEN (without one, the password is asked for "
     "on the terminal, if there is one); fails when the server offers no mechanism for it",
     [](CommandLine& line, std::string_view value) { line.user = NonEmptyValue("--user", value); }},
    {"password-file", '\0', "FILE", Repeat::kOnce,
     "the password is the first line of FILE (a warning when others can read it)",
     [](CommandLine& line, std::string_view value) {
       line.passwordFile = NonEmptyValue("--password-file", value);
     }},
    {"password-command", '\0', "CMD", Repeat::kOnce,
     "the password is the first line that /bin/sh -c CMD prints within the --timeout "
     "limit; it must exit with 0",
     [](CommandLine& line, std::string_view value) {
       line.passwordCommand = NonEmptyValue("--password-command", value);
     }},
    {"oauth2-token-file", '\0', "FILE", Repeat::kOnce,
     "an OAuth 2.0 access token in place of a password: the first line of FILE",
     [](CommandLine& line, std::string_view value) {
       line.oauth2TokenFile = NonEmptyValue("--oauth2-token-file", value);
     }},
    {"oauth2-token-command", '\0', "CMD", Repeat::kOnce,
     "an OAuth 2.0 access token in place of a password: the first line that /bin/sh -c CMD "
     "prints",
     [](CommandLine& line, std::string_view value) {
       line.oauth2TokenCommand = NonEmptyValue("--oauth2-token-command", value);
     }},
};

// The typed name without "--" must equal a long name exactly: no abbreviations and no case
// folding.
const OptionRow* FindLong(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (row.longName == name) return &row;
  }
  return nullptr;
}

const OptionRow* FindShort(char name) {
  for (const OptionRow& row : kOptions) {
    // Rows without a short name hold '\0', and the guard keeps a '\0' byte in an argument from
    // matching them.
    if (row.shortName != '\0' && row.shortName == name) return &row;
  }
  return nullptr;
}

// Applies the options one by one, counting each so that a kOnce option given
// twice is refused.
class OptionReader {
 public:
  explicit OptionReader(CommandLine& line) : line_(line) {}

  void Apply(const OptionRow& row, std::string_view typedName, std::string_view value) {
    // The row's index comes from pointer difference, so row must be an element of kOptions, as
    // FindLong and FindShort return.
    const auto index = static_cast<std::size_t>(&row - kOptions);
    // The count rises on every use, so the second use of a kOnce row is refused. The refusal names
    // the option as typed, short or long.
    if (++seen_[index] > 1 && row.repeat == Repeat::kOnce) {
      Refuse(app_text::kOptionRepeated, {typedName});
    }
    // optionCount counts every option applied, repeats included.
    ++line_.optionCount;
    row.apply(line_, value);
  }

 private:
  CommandLine& line_;
  // One counter per row, sized from the table and zeroed, so adding a row needs no change here.
  std::array<int, std::size(kOptions)> seen_{};
};

struct HelpRow {
  std::string_view label;
  std::string_view text;
};

constexpr HelpRow kArgumentRows[] = {
    {"FROM", "the sender, \"address\" or \"Display Name <address>\""},
    {"TO", "the recipients, separated by commas or semicolons"},
    {"BODYFILE", "the file whose lines become the body; \"-\" reads standard input"},
    {"HOST[:PORT]",
     "the SMTP server, a name or address, and its port (default 25; 587 with --starttls, 465 "
     "with --tls)"},
    {"SUBJECT", "the subject"},
    {"USER PASSWORD",
     "log in (AUTH LOGIN, else PLAIN); others may see an argument: prefer --user and a password "
     "from the environment, a file or a command"},
};

constexpr HelpRow kExitRows[] = {
    {"0",
     "the server accepted the message for every recipient (with --allow-partial: for one at "
     "least); --dry-run, --help, --version done; --check with the login, if any, accepted"},
    {"1",
     "failure before the SMTP session was open: command line, address, file, name "
     "resolution, connect, TLS, greeting, EHLO/HELO"},
    {"2",
     "failure after that: a rejected sender, recipient or message, a lost connection; "
     "also a host name without an address record"},
    {"3", "the server rejected the user name, password or token (535)"},
    {"",
     "with --exit-codes sysexits: 75 temporary, quota or unknown outcome, 77 credentials, "
     "65 message, 67 recipient, 69 permanent, 64 command line, 78 other local failure"},
};

constexpr HelpRow kEnvironmentRows[] = {
    {"QUILLO_TIMEOUT", "seconds: limit for the connect and for each reply"},
    {"QUILLO_PASSWORD", "the password for --user"},
    {"QUILLO_OAUTH2_TOKEN", "an OAuth 2.0 access token for --user"},
    {"LC_ALL, LC_CTYPE, LANG",
     "the locale, whose character set labels header text (in the C locale: UTF-8 for valid "
     "UTF-8, else ISO-8859-1)"},
    {"QUILLO_CONFIG", "the configuration file, when --config names none"},
    {"XDG_CONFIG_HOME", "the folder of quillo/config.toml (default ~/.config)"},
    {"TMPDIR", "where a body that is not a regular file (\"-\", a pipe) is kept; default /tmp"},
};

// Gives "-h, --help" for a row with a short name. A row without one gets four blanks in its place
// ("    --port N"), so long names line up in one column.
std::string OptionLabel(const OptionRow& row) {
  std::string label = row.shortName != '\0' ? std::string("-") + row.shortName + ", " : "    ";
  label += "--";
  label += row.longName;
  if (!row.valueName.empty()) label += " " + std::string(row.valueName);
  return label;
}

// Each row's label, then its text from column width on, wrapped at blanks so
// that lines stay within kHelpColumns where the words allow.
void AppendRows(std::string& text, std::span<const HelpRow> rows, std::size_t width) {
  constexpr std::size_t kHelpColumns = 79;
  for (const HelpRow& row : rows) {
    // Every row starts with two blanks and its label; after the first output line, line is
    // cleared, so the continuation lines hold only padding.
    std::string line = "  " + std::string(row.label);
    std::string_view rest = row.text;
    while (!rest.empty()) {
      // Pads to column width, or two blanks past a label longer than width, so a label never runs
      // into its text.
      line.resize(std::max(line.size() + 2, width), ' ');
      // room is what is left of the 79 columns; a line already at or past them leaves 0.
      const std::size_t room = kHelpColumns > line.size() ? kHelpColumns - line.size() : 0;
      std::size_t cut = rest.size();
      if (cut > room) {
        // The cut is the last blank at or before room, so the piece fits. If there is none, the
        // text is cut at its first blank, or kept whole, so one overlong word is never split.
        cut = rest.rfind(' ', room);
        if (cut == std::string_view::npos || cut == 0) cut = std::min(rest.find(' '), rest.size());
      }
      text += line + std::string(rest.substr(0, cut)) + "\n";
      // StripBlanks drops the blank at the cut, so the next line starts with a word.
      rest = StripBlanks(rest.substr(cut));
      line.clear();
    }
  }
}

}  // namespace

std::span<const OptionRow> OptionTable() {
  return kOptions;
}

// Accepts only decimal digits: no sign, no blank, no empty text. The number is checked against max
// after each digit, so it stops growing once it passes max. "007" gives 7, "0" gives nothing, and
// "65536" with max 65535 gives nothing.
std::optional<uint64_t> ParsePositiveNumber(std::string_view text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > max) return std::nullopt;
  }
  if (number == 0) return std::nullopt;
  return number;
}

CommandLine ParseCommandLine(std::span<const std::string> arguments) {
  CommandLine line;
  OptionReader reader(line);
  std::size_t i = 0;
  // The value of an option that takes one: glued to it, or the next argument.
  auto valueOf = [&](std::string_view typedName, std::optional<std::string_view> glued) {
    if (glued) return std::string(*glued);
    if (i + 1 >= arguments.size()) Refuse(app_text::kOptionNeedsValue, {typedName});
    return arguments[++i];
  };
  for (; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // "--" ends the options and is itself skipped, so the positionals start after it.
    if (argument == "--") {
      ++i;
      break;
    }
    // A lone "-" (standard input) or any argument not starting with "-" ends the options and
    // begins the positionals.
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument.starts_with("--")) {
      const std::size_t equals = argument.find('=');
      const std::string_view typedName = argument.substr(0, equals);
      std::optional<std::string_view> glued;
      // "--to=" gives an empty glued value, which rows using NonEmptyValue then refuse.
      if (equals != std::string_view::npos) glued = argument.substr(equals + 1);
      const OptionRow* row = FindLong(typedName.substr(2));
      if (row == nullptr) Refuse(app_text::kUnknownOption, {typedName});
      if (row->valueName.empty()) {
        // A flag written with "=" is refused, even with an empty value after it.
        if (glued) Refuse(app_text::kOptionTakesNoValue, {typedName});
        reader.Apply(*row, typedName, "");
      } else {
        const std::string value = valueOf(typedName, glued);
        reader.Apply(*row, typedName, value);
      }
      continue;
    }
    // A cluster applies its flags one by one: "-hv" sets help and verbose. The first letter that
    // takes a value consumes the rest of the cluster ("-aNAME") or the next argument, and the
    // cluster ends there.
    for (std::size_t k = 1; k < argument.size(); ++k) {
      const std::string typedName = {'-', argument[k]};
      const OptionRow* row = FindShort(argument[k]);
      if (row == nullptr) Refuse(app_text::kUnknownOption, {typedName});
      if (row->valueName.empty()) {
        reader.Apply(*row, typedName, "");
        continue;
      }
      std::optional<std::string_view> glued;
      if (k + 1 < argument.size()) glued = argument.substr(k + 1);
      const std::string value = valueOf(typedName, glued);
      reader.Apply(*row, typedName, value);
      break;
    }
  }
  // True when the argument just before the positionals was "--". Only then are the positionals
  // left unchecked for option names.
  const bool optionsEnded = i > 0 && i <= arguments.size() && arguments[i - 1] == "--";
  line.firstPositional = std::min(i, arguments.size());
  line.positionals.assign(arguments.begin() + static_cast<std::ptrdiff_t>(line.firstPositional),
                          arguments.end());
  if (!optionsEnded) {
    // Only the first positional that names a known option is recorded, with its index among the
    // positionals and only its name, never a glued value.
    for (std::size_t k = 0; k < line.positionals.size(); ++k) {
      if (const std::optional<std::string> name = OptionNamedBy(line.positionals[k])) {
        line.lateOption = CommandLine::LateOption{k, *name};
        break;
      }
    }
  }
  return line;
}

std::optional<std::string> OptionNamedBy(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') return std::nullopt;
  if (argument.starts_with("--")) {
    // Only the name: what follows "=" may be anything, a secret included.
    const std::string_view name = argument.substr(0, argument.find('='));
    if (name.size() > 2 && FindLong(name.substr(2)) != nullptr) return std::string(name);
    return std::nullopt;
  }
  // A short option is reported by its first two characters, so "-aNAME" gives "-a".
  if (FindShort(argument[1]) != nullptr) return std::string(argument.substr(0, 2));
  return std::nullopt;
}

// Repeats ParseCommandLine's walk without applying anything or throwing, and returns the index of
// the first positional. A long option that takes a value and has no "=" skips the next argument,
// and so does a cluster ending in a value letter. Unknown options are passed over like flags. For
// "--to a@x body" the result is 2.
std::size_t FindFirstPositional(std::span<const std::string> arguments) {
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") return i + 1;
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument.starts_with("--")) {
      const std::size_t equals = argument.find('=');
      // With no "=", equals is npos, so equals - 2 stays huge and the name runs to the end of the
      // argument.
      const OptionRow* row = FindLong(argument.substr(2, equals - 2));
      if (row != nullptr && !row->valueName.empty() && equals == std::string_view::npos) ++i;
      continue;
    }
    for (std::size_t k = 1; k < argument.size(); ++k) {
      const OptionRow* row = FindShort(argument[k]);
      if (row == nullptr || row->valueName.empty()) continue;
      if (k + 1 == argument.size()) ++i;
      break;
    }
  }
  return std::min(i, arguments.size());
}

std::string HelpText() {
  std::vector<std::string> labels;
  // labels owns the strings that each HelpRow's label views, so it must outlive optionRows.
  for (const OptionRow& row : kOptions) labels.push_back(OptionLabel(row));
  std::vector<HelpRow> optionRows;
  for (std::size_t i = 0; i < labels.size(); ++i)
    optionRows.push_back({labels[i], kOptions[i].help});

  // One column for the texts of every list but the exit codes.
  std::size_t width = 0;
  for (std::span<const HelpRow> rows :
       {std::span<const HelpRow>(kArgumentRows), std::span<const HelpRow>(optionRows),
        std::span<const HelpRow>(kEnvironmentRows)}) {
    // The width is the longest label plus four over these three lists. With the two leading
    // blanks, this leaves at least two blanks before the text of the longest label.
    for (const HelpRow& row : rows) width = std::max(width, row.label.size() + 4);
  }
  std::string text =
      "Usage: quillo [OPTION]... FROM TO BODYFILE HOST[:PORT] SUBJECT [USER PASSWORD]\n"
      "   or: quillo [OPTION]... --to LIST --subject TEXT [--from ADDRESS]\n"
      "                          [--body FILE] [--host HOST[:PORT]]\n"
      "   or: quillo --check [OPTION]... [HOST[:PORT]]\n"
      "   or: quillo [OPTION]... --queue-run|--queue-list [DIR]\n"
      "Sends one e-mail message through an SMTP server. Prints nothing on success;\n"
      "on failure \"error: N\" on standard output and the reason on standard error.\n"
      "\nArguments:\n";
  AppendRows(text, kArgumentRows, width);
  text += "\nOptions (before the arguments; \"--\" ends them):\n";
  AppendRows(text, optionRows, width);
  text += "\nExit codes:\n";
  // Exit codes use a fixed width of 6: their labels are one digit or empty, and the wide option
  // column would waste room there.
  AppendRows(text, kExitRows, 6);
  text += "\nEnvironment:\n";
  AppendRows(text, kEnvironmentRows, width);
  return text;
}

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const char unit = text.back();
  // The unit is the last character and must be s, m or h, in lower case only.
  const uint64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
  if (scale == 0) return std::nullopt;
  const auto count = ParsePositiveNumber(text.substr(0, text.size() - 1), kMaxRetrySeconds);
  // count is bounded by a week's seconds before scaling, so the product cannot overflow. "10m"
  // gives 600 and "168h" is exactly a week, while "169h" (608400 seconds) and "0s" are refused.
  if (!count || *count * scale > kMaxRetrySeconds) return std::nullopt;
  return std::chrono::seconds(*count * scale);
}

std::string VersionText() {
  // One line ending in a newline: the program name, kProgramVersion, then kLibraryIdentification
  // in parentheses.
  return "quillo " + std::string(kProgramVersion) + " (" + std::string(kLibraryIdentification) +
         ")\n";
}

}  // namespace quillo
