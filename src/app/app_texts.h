// The fixed texts of the quillo program: the reasons it gives for failures,
// its warnings and the parts of its help. Callers branch on exception types
// and fields, never on these texts.
#pragma once

#include <string_view>

namespace quillo::app_text {

// Command line
inline constexpr std::string_view kUnknownOption = "unknown option %s (see quillo --help)";
inline constexpr std::string_view kOptionNeedsValue = "option %s needs a value";
inline constexpr std::string_view kOptionTakesNoValue = "option %s takes no value";
inline constexpr std::string_view kOptionRepeated = "option %s may be given only once";
inline constexpr std::string_view kBadNotify =
    "--notify: \"%s\" is not never, nor a list of success, failure and delay joined by commas";
inline constexpr std::string_view kBadRet = "--ret: \"%s\" is not full or hdrs";
inline constexpr std::string_view kBadEnvid =
    "--envid: \"%s\" is not 1 to 100 printable ASCII characters";
inline constexpr std::string_view kRequireDsnAlone =
    "--require-dsn needs one of --notify, --ret, --envid and --orcpt";
// %s: "1 argument", "4 arguments", ...
inline constexpr std::string_view kMissingArguments =
    "%s: FROM TO BODYFILE HOST SUBJECT are needed (see quillo --help)";
inline constexpr std::string_view kSixArguments =
    "6 arguments: give USER and PASSWORD both, or neither";
inline constexpr std::string_view kTooManyArguments =
    "%s arguments: at most 7 (FROM TO BODYFILE HOST[:PORT] SUBJECT USER PASSWORD)";
inline constexpr std::string_view kEmptyArgument = "argument %s (%s) is empty";
inline constexpr std::string_view kOptionAfterArguments =
    "%s after the arguments: options go before them (quillo [OPTION]... FROM TO BODYFILE "
    "HOST[:PORT] SUBJECT [USER PASSWORD])";
// The message by name: --from, --to, --subject, --body, --host.
inline constexpr std::string_view kNamedAndPositional =
    "%s and the argument \"%s\": give the message by options (--from, --to, --subject, --body, "
    "--host) or by arguments (FROM TO BODYFILE HOST SUBJECT), not both";
inline constexpr std::string_view kNamedNeedsFrom =
    "no sender: give --from ADDRESS (or an account with from)";
inline constexpr std::string_view kNamedNeedsHost =
    "no server: give --host HOST[:PORT] (or an account with host or provider)";
inline constexpr std::string_view kNamedNeedsSubject = "no subject: give --subject TEXT";
inline constexpr std::string_view kNamedNeedsBody =
    "no body: give --body FILE, or the body on standard input (not a terminal)";
inline constexpr std::string_view kNamedNoRecipient =
    "no recipient: --to, --cc and --bcc name no address";
inline constexpr std::string_view kBadHostPort =
    "HOST \"%s\": \"%s\" is not a port number (1 to 65535)";
inline constexpr std::string_view kAmbiguousIpv6 =
    "HOST \"%s\" may be the IPv6 address %s with port %s: write [%s]:%s for that, or [%s] for "
    "the address as it stands on the default port";
inline constexpr std::string_view kBadPort = "--port: \"%s\" is not a port number (1 to 65535)";
inline constexpr std::string_view kPortGivenTwice =
    "--port %s and the port of HOST \"%s\": give the port once";
inline constexpr std::string_view kBadTimeout =
    "--timeout: \"%s\" is not a whole number of seconds from 1 to %s";
inline constexpr std::string_view kBadTimeoutVariable =
    "warning: QUILLO_TIMEOUT=\"%s\" is not a whole number of seconds from 1 to %s; ignored";
inline constexpr std::string_view kBadRetry = "--retry: \"%s\" is not a whole number from 1 to %s";
inline constexpr std::string_view kBadRetryFor =
    "--retry-for: \"%s\" is not a duration such as 90s, 10m or 1h (at most a week)";
inline constexpr std::string_view kRetryQuotaAlone = "--retry-quota needs --retry or --retry-for";
inline constexpr std::string_view kBadExitCodes = "--exit-codes: \"%s\" is not default or sysexits";
inline constexpr std::string_view kBadHeloName =
    "--helo: \"%s\" is not a host name (it is empty or holds a blank or control character)";
inline constexpr std::string_view kBadHeader =
    "--header: \"%s\" is not \"Name: value\" with a name of printable characters";
inline constexpr std::string_view kReservedHeader =
    "--header: quillo writes the \"%s\" header itself";
inline constexpr std::string_view kBccHeader =
    "--header: a \"%s\" header shows its addresses to every recipient; give them with --bcc";
inline constexpr std::string_view kBadAddress = "%s: %s";
inline constexpr std::string_view kNoRecipient = "no recipient: TO, --cc and --bcc name no address";
inline constexpr std::string_view kBadFingerprint =
    "--fingerprint: \"%s\" is not a SHA-256 fingerprint (64 hex digits, pairs optionally "
    "separated by colons)";
inline constexpr std::string_view kEmptyCaFile = "--ca-file: the file name is empty";
inline constexpr std::string_view kBothTlsModes =
    "--starttls and --tls: choose one (STARTTLS on port 587, or TLS from the first byte on "
    "port 465)";
inline constexpr std::string_view kTlsOptionWithoutMode =
    "%s checks the server's certificate, which only --starttls or --tls ask for";
inline constexpr std::string_view kTwoCertificateChecks =
    "%s and %s: choose one way to check the server's certificate";
inline constexpr std::string_view kInsecureWarning =
    "warning: --insecure: the server's certificate is not verified; anyone on the way can read "
    "and change what is sent, credentials included";

// The configuration file and the account.
inline constexpr std::string_view kAccountWithoutFile =
    "--account %s: no configuration file (give --config FILE or QUILLO_CONFIG, or create "
    "~/.config/quillo/config.toml)";
// %s: where the value is ("FILE:LINE"), its key, the option's own refusal.
inline constexpr std::string_view kAccountValueRefused = "%s: %s: %s";
inline constexpr std::string_view kAccountSecretName = "%s (%s)";
inline constexpr std::string_view kOAuthLoginNeeded =
    "no usable OAuth login for account %s; run quillo --oauth2-login -a %s";
inline constexpr std::string_view kOAuthTokenFailed =
    "no OAuth token for account %s: quillo-oauth %s";
inline constexpr std::string_view kNoOAuthLogin =
    "account %s has no OAuth login (set oauth2_provider and oauth2_client_id in it)";
inline constexpr std::string_view kOAuthHelperFailed = "quillo-oauth ended with status %s";
inline constexpr std::string_view kOAuthHelperMissing =
    "quillo-oauth was not found beside quillo or in ../lib/quillo/; reinstall quillo";
inline constexpr std::string_view kPasswordEnvUnset =
    "%s: password_env: the variable %s is unset or empty";
inline constexpr std::string_view kOverRecipientLimit =
    "%s recipients: over the limit of %s per message (max_recipients, %s); send the message to "
    "fewer recipients at a time";
inline constexpr std::string_view kOverSizeLimit =
    "message of %s bytes: over the limit of %s bytes (max_message_size, %s); send large files "
    "another way";

// Authentication: --auth, --user and where the password or token comes from.
// %s of the source texts: "the PASSWORD argument", QUILLO_PASSWORD,
// --password-file, ...; never the secret or the user name.
inline constexpr std::string_view kBadAuth = "--auth: \"%s\" is not %s";
inline constexpr std::string_view kUserGivenTwice =
    "--user and the USER argument: give the user name once";
inline constexpr std::string_view kSecretGivenTwice =
    "%s is given twice, by %s and by %s: give it once";
inline constexpr std::string_view kPasswordAndToken =
    "a password (by %s) and an OAuth token (by %s): give one of them";
inline constexpr std::string_view kUserWithoutSecret =
    "--user needs a password (QUILLO_PASSWORD, --password-file or --password-command) or an "
    "OAuth token (QUILLO_OAUTH2_TOKEN, --oauth2-token-file or --oauth2-token-command)";
inline constexpr std::string_view kSecretWithoutUser =
    "%s gives %s but no user name: add --user NAME";
inline constexpr std::string_view kAuthWithoutCredential =
    "--auth %s needs --user NAME with a password or an OAuth token";
inline constexpr std::string_view kAuthWrongCredential = "--auth %s takes %s, not %s";
inline constexpr std::string_view kThePassword = "the password";
inline constexpr std::string_view kTheToken = "the OAuth token";
inline constexpr std::string_view kAPassword = "a password";
inline constexpr std::string_view kAToken = "an OAuth token";
inline constexpr std::string_view kPasswordArgument = "the PASSWORD argument";
// Warnings on the way; the session goes on.
inline constexpr std::string_view kSessionWarning = "warning: %s";
inline constexpr std::string_view kUnencryptedPassword =
    "warning: the password goes to %s without TLS; anyone on the way can read it";
inline constexpr std::string_view kUnencryptedToken =
    "warning: the OAuth token goes to %s without TLS; anyone on the way can read it";
inline constexpr std::string_view kSecretFileReadable =
    "warning: the secret file \"%s\" can be read by group or others (mode %s); chmod 600 it";

// Files
inline constexpr std::string_view kBodyFileUnreadable = "cannot read body file %s: %s";
inline constexpr std::string_view kAttachmentUnreadable = "cannot read attachment %s: %s";
inline constexpr std::string_view kNotARegularFile = "not a regular file";
inline constexpr std::string_view kStandardInputUnreadable = "cannot read standard input: %s";
inline constexpr std::string_view kSpoolFailed =
    "cannot keep standard input in a temporary file in %s: %s";
inline constexpr std::string_view kBodyFileChanged = "body file changed while sending";
inline constexpr std::string_view kAttachmentChanged = "attachment %s changed while sending";
inline constexpr std::string_view kAttachmentNameRefused =
    "attachment %s: the file name holds a control character, which a message cannot carry; "
    "rename the file";
inline constexpr std::string_view kBodyNothingToRead =
    "cannot read body file %s: nothing to read within %s s";
inline constexpr std::string_view kAttachmentReadFailed =
    "cannot read attachment %s to its end (it shrank, or reading it failed); "
    "send a copy that nothing changes";
inline constexpr std::string_view kBodyReadFailed = "reading the body or an attachment failed: %s";
inline constexpr std::string_view kOutputFailed = "cannot write the message to standard output";
inline constexpr std::string_view kShowFailed =
    "cannot write %s to standard output: %s; check where standard output goes";
inline constexpr std::string_view kTheHelp = "the help";
inline constexpr std::string_view kTheVersion = "the version";
inline constexpr std::string_view kTheUsage = "the usage lines";
inline constexpr std::string_view kTheSettings = "the settings";

// Connection
inline constexpr std::string_view kCannotResolve = "cannot resolve %s";
inline constexpr std::string_view kResolveTemporary =
    "cannot resolve %s: the name service failed for now, try again later";
inline constexpr std::string_view kResolveFailed = "cannot resolve %s: the name service failed";
inline constexpr std::string_view kNoAddressRecord = "cannot resolve %s: the name has no address";
inline constexpr std::string_view kCannotConnect = "cannot connect to %s port %s: %s";
inline constexpr std::string_view kConnectTimeout =
    "cannot connect to %s port %s: no answer within %s s";
inline constexpr std::string_view kConnectionLost = "connection to %s port %s lost: %s";
inline constexpr std::string_view kClosedBeforeGreeting =
    "the server closed the connection before its greeting";
inline constexpr std::string_view kClosedAfter = "the server closed the connection after %s";
inline constexpr std::string_view kNoReply = "no reply within %s s";
inline constexpr std::string_view kNoReplyTo = "no reply within %s s to %s";
inline constexpr std::string_view kWriteStalled = "the server took no data for %s s";
inline constexpr std::string_view kLineTooLong = "the server sent a line longer than %s bytes";
inline constexpr std::string_view kReplyTooLong = "the server sent a reply of more than %s lines";
inline constexpr std::string_view kReplyTooLarge = "the server sent a reply of more than %s MiB";
inline constexpr std::string_view kNotAReply =
    "the server sent \"%s\", which is not an SMTP reply (a reply starts with a three-digit "
    "code): check HOST and its port";

// Replies
inline constexpr std::string_view kGreetingRejected = "the server refused the session: %s";
inline constexpr std::string_view kCommandRejected = "%s rejected: %s";
inline constexpr std::string_view kRecipientRejected =
    "%s rejected: %s; the message went to nobody: correct or drop the address, or give "
    "--allow-partial to send to the others";
inline constexpr std::string_view kDsnNotOffered =
    "%s does not offer DSN, which --notify, --ret, --envid and --orcpt need; nothing was sent: "
    "leave out --require-dsn to send without them";
inline constexpr std::string_view kSmtpUtf8NotOffered =
    "the address \"%s\" holds non-ASCII text, which needs SMTPUTF8, and %s does not offer it";
inline constexpr std::string_view kMessageRejected = "message rejected at the end of data: %s";
inline constexpr std::string_view kTlsUnknownIssuer =
    "%s (unknown issuer); for a server with a private CA give its certificate with --ca-file, "
    "or pin the certificate with --fingerprint";
inline constexpr std::string_view kTlsHostMismatch =
    "%s; check HOST: it must be a name or address the certificate names";
inline constexpr std::string_view kTlsWithServer = "TLS with %s port %s: %s";
// %s: the session's own words on a port that seems to speak the other mode.
inline constexpr std::string_view kTlsRecordTryTls = "%s: try --tls";
inline constexpr std::string_view kNoGreetingTryTls =
    "%s; if the port speaks TLS from the first byte (as port 465 does), try --tls";
inline constexpr std::string_view kPlainTextTryStartTls =
    "%s; if the server offers STARTTLS on this port, try --starttls";
inline constexpr std::string_view kMessageTooLarge =
    "message of %s bytes is larger than the %s bytes the server takes";
inline constexpr std::string_view kAuthenticationRejected = "authentication rejected: %s";
inline constexpr std::string_view kAuthUnavailable =
    "%s; the message was not sent: name a mechanism it offers with --auth, or, where it offers "
    "AUTH "
    "only over TLS, use --starttls or --tls";
inline constexpr std::string_view kRepliesOutOfStep =
    "the server's replies are out of step (after %s came %s): it answered some command twice, "
    "so none of its replies can be trusted; check whether the message arrived before sending it "
    "again";
inline constexpr std::string_view kRecipientRefused =
    "warning: %s refused: %s; the message goes to the other recipients";

// The class a reason line begins with: "temporary failure: 421 ...".
inline constexpr std::string_view kClassedReason = "%s failure: %s";
inline constexpr std::string_view kUnknownOutcomeReason = "unknown outcome: %s";
inline constexpr std::string_view kMayHaveBeenDelivered =
    "%s; the server may have delivered the message: check whether it arrived before sending it "
    "again";

// Retries: the note after a reason line.
inline constexpr std::string_view kWillRetry = "will retry in %s s, attempt %s of %s";
inline constexpr std::string_view kWillRetryWithin = "will retry in %s s, attempt %s";
inline constexpr std::string_view kGaveUp = "gave up after %s attempts";
inline constexpr std::string_view kNotRetriedUnknownOutcome =
    "not retried: a second copy of the message is worse than a delay";
inline constexpr std::string_view kNotRetriedQuota =
    "not retried: a sending limit seldom clears within minutes; --retry-quota retries it too";
// A reason line and its note.
inline constexpr std::string_view kReasonWithNote = "%s (%s)";

// Anything else
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kUnknownFailure = "unexpected failure";

}  // namespace quillo::app_text
