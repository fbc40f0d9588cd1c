// The options of the quillo program: one table row per option (its names,
// its value, its line of help and what it sets), the parser that reads a
// command line with it, and the help text made from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/part_options.h"
#include "smtp/envelope.h"
#include "smtp/sasl.h"
#include "tls/tls_settings.h"

namespace quillo {

// Which exit codes a failure gives.
enum class ExitCodes {
  kDefault,   // 1 before the session, 2 in it, 3 for rejected credentials
  kSysexits,  // the code of the failure's class in <sysexits.h>
};

// A header line given with --header, its name checked.
struct HeaderField {
  std::string name;
  std::string value;
};

// What one command line says. Each option value is checked for its own form
// here; what needs the arguments together, the system or the environment is
// checked when the request is made from it.
struct CommandLine {
  bool help = false;
  bool version = false;
  bool verbose = false;
  bool dryRun = false;
  // --tree: the dry run shows the MIME structure instead of the bytes.
  bool tree = false;
  // --check: connect, log in when credentials are given, and show what the
  // server offers; no message.
  bool check = false;
  bool noProgress = false;
  bool allowPartial = false;
  // Delivery status notifications: --notify, --ret, --envid, --orcpt and
  // --require-dsn.
  std::optional<DsnNotify> notify;
  std::optional<DsnReturn> ret;
  std::optional<std::string> envid;
  bool orcpt = false;
  bool requireDsn = false;
  std::optional<uint16_t> port;
  std::optional<std::chrono::seconds> timeout;
  std::optional<std::string> heloName;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::vector<std::string> replyTo;
  std::vector<AttachmentSpec> attachments;
  // --html FILE and the files it shows (--inline).
  std::optional<std::string> htmlFile;
  std::vector<InlineSpec> inlines;
  std::vector<HeaderField> headers;
  bool startTls = false;
  bool implicitTls = false;
  std::optional<std::string> caFile;
  std::optional<CertificateFingerprint> fingerprint;
  bool insecure = false;
  // When sending fails: the exit codes, the retries, the result as JSON on
  // standard output and the line for the system log.
  ExitCodes exitCodes = ExitCodes::kDefault;
  std::optional<unsigned> retries;
  std::optional<std::chrono::seconds> retryFor;
  bool retryQuota = false;
  bool json = false;
  bool syslog = false;

  // Authentication: the mechanism of --auth, the user name of --user and
  // where the password or OAuth token comes from (each a path or a command).
  std::optional<SaslMechanism> auth;
  std::optional<std::string> user;
  std::optional<std::string> passwordFile;
  std::optional<std::string> passwordCommand;
  std::optional<std::string> oauth2TokenFile;
  std::optional<std::string> oauth2TokenCommand;

  // The runs that send (--queue-run) or list (--queue-list) the queue; the
  // queue itself is below.
  bool queueRun = false;
  bool queueList = false;

  // The arguments after the options.
  std::vector<std::string> positionals;
  // Where the positionals begin among the arguments parsed (0: the first).
  std::size_t firstPositional = 0;
  // The first positional that names an option ("--tls", "-v", "--port=25"),
  // unless "--" ended the options: the options may have been put after the
  // arguments.
  struct LateOption {
    std::size_t position;  // among the positionals, from 0
    std::string name;      // as typed, without a glued value
  };
  std::optional<LateOption> lateOption;
  // How many options were given; "--" does not count.
  std::size_t optionCount = 0;

  // The message given by name (--from, --to, --subject, --body, --host)
  // rather than by position.
  std::optional<std::string> from;
  std::vector<std::string> to;
  std::optional<std::string> subject;
  std::optional<std::string> body;
  std::optional<std::string> host;

  // A ready-made message sent as it is (--raw FILE), and whether its To, Cc
  // and Bcc are recipients too (--read-recipients).
  std::optional<std::string> raw;
  bool readRecipients = false;
  // The configuration file: --config, --account (-a) and --show-config.
  std::optional<std::string> configFile;
  std::optional<std::string> account;
  bool showConfig = false;
  // The directory that keeps messages for a later try (--queue, or an
  // account's queue).
  std::optional<std::string> queue;
  // --oauth2-login, --oauth2-status: run quillo-oauth for the account.
  bool oauth2Login = false;
  bool oauth2Status = false;
};

// Whether an option may appear more than once.
enum class Repeat { kOnce, kAllowed };

// One option. A flag has an empty valueName; apply gets its value, "" for a
// flag, and throws UsageError for a value of the wrong form.
struct OptionRow {
  std::string_view longName;   // without the leading "--"
  char shortName;              // '\0': none
  std::string_view valueName;  // as the help shows it; "": a flag
  Repeat repeat;
  std::string_view help;
  void (*apply)(CommandLine& line, std::string_view value);
};

// Every option, in the order the help lists them.
std::span<const OptionRow> OptionTable();

// The largest number of seconds --timeout and QUILLO_TIMEOUT take.
inline constexpr uint64_t kMaxTimeoutSeconds = 2'000'000;

// Reads the arguments that follow the program path. Options come first; the
// first argument that does not begin with "-" (a lone "-" included) starts
// the positionals, and "--" ends the options. A long option takes its value
// as "--name VALUE" or "--name=VALUE" (no abbreviations, so that a later
// option cannot make a typed one ambiguous); short flags may be grouped
// ("-vh"). Throws UsageError naming the option, never an unknown option's value.
CommandLine ParseCommandLine(std::span<const std::string> arguments);

// The option argument names, as typed up to any "=" ("--port", "-v"), when
// it names one; nothing otherwise.
std::optional<std::string> OptionNamedBy(std::string_view argument);
// Where the positionals begin, as ParseCommandLine would find it, for a
// command line it refuses: an unknown option counts as a flag, a known one
// takes its value; nothing is checked and nothing throws.
std::size_t FindFirstPositional(std::span<const std::string> arguments);

// A duration as --retry-for takes it: a whole number with the unit s, m or h
// ("90s", "10m", "1h"), at most a week; nothing otherwise.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// A whole number from 1 to max written in decimal digits only; nothing otherwise.
std::optional<uint64_t> ParsePositiveNumber(std::string_view text, uint64_t max);

// The text of --help: synopsis, arguments, options, exit codes, environment.
std::string HelpText();
// The line of --version.
std::string VersionText();

}  // namespace quillo
