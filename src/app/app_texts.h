// The fixed texts of the quillo program: the reasons it gives for failures,
// its warnings and the parts of its help. Callers branch on exception types
// and fields, never on these texts.
#pragma once

#include <string_view>

namespace quillo::app_text {

// Command line
inline constexpr std::string_view kUnknownOption = "unknown option %s (see quillo --help)";
// Each %s is one slot; app_errors.cpp passes FormatText one value per slot, in order, as with
// kBodyFileUnreadable and its path and reason.
inline constexpr std::string_view kOptionNeedsValue = "option %s needs a value";
inline constexpr std::string_view kOptionTakesNoValue = "option %s takes no value";
inline constexpr std::string_view kOptionRepeated = "option %s may be given only once";
inline constexpr std::string_view kBadNotify =
    "--notify: \"%s\" is not never, nor a list of success, failure and delay joined by commas";
inline constexpr std::string_view kBadRet = "--ret: \"%s\" is not full or hdrs";
// kSendmailBadEnvid states the same 1 to 100 bound for -V, so a change to the range belongs in
// both texts.
inline constexpr std::string_view kBadEnvid =
    "--envid: \"%s\" is not 1 to 100 printable ASCII characters";
inline constexpr std::string_view kRequireDsnAlone =
    "--require-dsn needs one of --notify, --ret, --envid and --orcpt";
// %s: "1 argument", "4 arguments", ...
inline constexpr std::string_view kMissingArguments =
    "%s: FROM TO BODYFILE HOST SUBJECT are needed (see quillo --help)";
// No slot: six arguments is refused on its own, because USER and PASSWORD come as a pair.
inline constexpr std::string_view kSixArguments =
    "6 arguments: give USER and PASSWORD both, or neither";
// The slot takes the count as digits only, because "arguments" follows it; kMissingArguments
// instead takes the whole phrase with its noun.
inline constexpr std::string_view kTooManyArguments =
    "%s arguments: at most 7 (FROM TO BODYFILE HOST[:PORT] SUBJECT USER PASSWORD)";
inline constexpr std::string_view kEmptyArgument = "argument %s (%s) is empty";
inline constexpr std::string_view kOptionAfterArguments =
    "%s after the arguments: options go before them (quillo [OPTION]... FROM TO BODYFILE "
    "HOST[:PORT] SUBJECT [USER PASSWORD])";
// No slot: it lists the same three ways to name the server as kNamedNeedsHost.
inline constexpr std::string_view kCheckNeedsHost =
    "--check needs the server: quillo --check [OPTION]... HOST[:PORT], --host HOST[:PORT] or an "
    "account with host or provider";
inline constexpr std::string_view kCheckHostTwice =
    "--host and the argument \"%s\": give the server once";
// The slot is a count other than one, which reads with the plural "were".
inline constexpr std::string_view kCheckOneHost =
    "--check takes one argument, HOST[:PORT]; %s were given";
inline constexpr std::string_view kCheckOptionAfterHost =
    "%s after HOST: options go before it (quillo --check [OPTION]... HOST[:PORT])";
inline constexpr std::string_view kCheckSendsNoMessage =
    "--check sends no message, so %s has no use with it";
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
// Two slots: the whole HOST, then only the part after the colon that failed as a port.
inline constexpr std::string_view kBadHostPort =
    "HOST \"%s\": \"%s\" is not a port number (1 to 65535)";
// Six slots. For HOST "fe80::1:25" they are the whole HOST, fe80::1, 25, fe80::1 and 25 for
// [fe80::1]:25, then fe80::1:25 for [fe80::1:25].
inline constexpr std::string_view kAmbiguousIpv6 =
    "HOST \"%s\" may be the IPv6 address %s with port %s: write [%s]:%s for that, or [%s] for "
    "the address as it stands on the default port";
inline constexpr std::string_view kBadPort = "--port: \"%s\" is not a port number (1 to 65535)";
inline constexpr std::string_view kPortGivenTwice =
    "--port %s and the port of HOST \"%s\": give the port once";
// The upper bound comes in the second slot rather than the words; kBadTimeoutVariable takes it the
// same way.
inline constexpr std::string_view kBadTimeout =
    "--timeout: \"%s\" is not a whole number of seconds from 1 to %s";
// Starts with "warning:" because the variable is ignored and the run goes on, while a bad
// --timeout is a refusal.
inline constexpr std::string_view kBadTimeoutVariable =
    "warning: QUILLO_TIMEOUT=\"%s\" is not a whole number of seconds from 1 to %s; ignored";
inline constexpr std::string_view kBadRetry = "--retry: \"%s\" is not a whole number from 1 to %s";
// No bound in a slot: the week cap and the unit examples are fixed in the words.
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
// The slot is the header name as given; kReservedHeader and kBadHeader take the same single value.
inline constexpr std::string_view kBccHeader =
    "--header: a \"%s\" header shows its addresses to every recipient; give them with --bcc";
// Only a separator: both slots carry text made elsewhere, so the reason's wording lives with
// whatever produces it.
inline constexpr std::string_view kBadAddress = "%s: %s";
inline constexpr std::string_view kNoRecipient = "no recipient: TO, --cc and --bcc name no address";
// 64 hex digits are the 32 bytes of a SHA-256 digest; the colons between pairs are optional.
inline constexpr std::string_view kBadFingerprint =
    "--fingerprint: \"%s\" is not a SHA-256 fingerprint (64 hex digits, pairs optionally "
    "separated by colons)";
inline constexpr std::string_view kEmptyCaFile = "--ca-file: the file name is empty";
inline constexpr std::string_view kBothTlsModes =
    "--starttls and --tls: choose one (STARTTLS on port 587, or TLS from the first byte on "
    "port 465)";
// The slot is an option name; kTwoCertificateChecks takes two.
inline constexpr std::string_view kTlsOptionWithoutMode =
    "%s checks the server's certificate, which only --starttls or --tls ask for";
inline constexpr std::string_view kTwoCertificateChecks =
    "%s and %s: choose one way to check the server's certificate";
// No slot; it begins with "warning:", like the other texts after which the run goes on.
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
// The account name fills both slots: once to name it, once in a command the user can run as it
// stands.
inline constexpr std::string_view kOAuthLoginNeeded =
    "no usable OAuth login for account %s; run quillo --oauth2-login -a %s";
inline constexpr std::string_view kOAuthTokenFailed =
    "no OAuth token for account %s: quillo-oauth %s";
// The same text as kOAuthTokenFailed with a third slot appended after a colon.
inline constexpr std::string_view kOAuthTokenFailedSaying =
    "no OAuth token for account %s: quillo-oauth %s: %s";
inline constexpr std::string_view kNoOAuthLogin =
    "account %s has no OAuth login (set oauth2_provider and oauth2_client_id in it)";
inline constexpr std::string_view kOAuthHelperFailed = "quillo-oauth ended with status %s";
inline constexpr std::string_view kOAuthHelperMissing =
    "quillo-oauth was not found beside quillo or in ../lib/quillo/; reinstall quillo";
// The variable's name fills the second slot, never its value; an empty value is refused like an
// unset one.
inline constexpr std::string_view kPasswordEnvUnset =
    "%s: password_env: the variable %s is unset or empty";
// The limit texts belong to ProviderLimitExceeded, which is thrown before connecting, so nothing
// has been sent when they show.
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
// Three slots: kThePassword or kTheToken, then the two sources that gave it, each a source text
// such as kPasswordArgument.
inline constexpr std::string_view kSecretGivenTwice =
    "%s is given twice, by %s and by %s: give it once";
inline constexpr std::string_view kPasswordAndToken =
    "a password (by %s) and an OAuth token (by %s): give one of them";
inline constexpr std::string_view kUserWithoutSecret =
    "--user needs a password (QUILLO_PASSWORD, --password-file or --password-command) or an "
    "OAuth token (QUILLO_OAUTH2_TOKEN, --oauth2-token-file or --oauth2-token-command)";
// Two slots: the source, then kThePassword or kTheToken, as in "QUILLO_PASSWORD gives the
// password".
inline constexpr std::string_view kSecretWithoutUser =
    "%s gives %s but no user name: add --user NAME";
inline constexpr std::string_view kAuthWithoutCredential =
    "--auth %s needs --user NAME with a password or an OAuth token";
// Three slots: the mechanism, then kAPassword or kAToken for what it takes, and the other for what
// was given.
inline constexpr std::string_view kAuthWrongCredential = "--auth %s takes %s, not %s";
// The definite forms fit "is given twice" and "gives"; the indefinite ones below fit "takes" in
// kAuthWrongCredential.
inline constexpr std::string_view kThePassword = "the password";
inline constexpr std::string_view kTheToken = "the OAuth token";
inline constexpr std::string_view kAPassword = "a password";
inline constexpr std::string_view kAToken = "an OAuth token";
// Fits the source slots of kSecretGivenTwice and kPasswordAndToken, beside environment variable
// and option names.
inline constexpr std::string_view kPasswordArgument = "the PASSWORD argument";
// Warnings on the way; the session goes on.
inline constexpr std::string_view kSessionWarning = "warning: %s";
// The slot is the host; this and kUnencryptedToken begin with "warning:", so the session goes on.
inline constexpr std::string_view kUnencryptedPassword =
    "warning: the password goes to %s without TLS; anyone on the way can read it";
inline constexpr std::string_view kUnencryptedToken =
    "warning: the OAuth token goes to %s without TLS; anyone on the way can read it";
// %s: the user name, the host.
inline constexpr std::string_view kPasswordPrompt = "Password for %s at %s: ";
// This and kPromptFailed are the two cases of SecretPromptError: nothing typed, or a terminal that
// could not be used. The slot of kPromptFailed holds the reason.
inline constexpr std::string_view kNoPasswordTyped =
    "no password was typed at the prompt; type one, or give it with QUILLO_PASSWORD, "
    "--password-file or --password-command";
inline constexpr std::string_view kPromptFailed = "cannot ask for the password on the terminal: %s";
// Two slots: the file name and its mode.
inline constexpr std::string_view kSecretFileReadable =
    "warning: the secret file \"%s\" can be read by group or others (mode %s); chmod 600 it";

// Parts of the message: --attach, --inline, --html, --reply-to and --tree.
inline constexpr std::string_view kEmptyAttachFile = "--attach: \"%s\" names no file";
// A doubled semicolon stands for one in a file name, because a single one separates the file from
// its name= and type= parameters.
inline constexpr std::string_view kBadAttachParameter =
    "--attach: \"%s\" is not name=NAME or type=TYPE; write \";;\" for a \";\" in a file name";
// Two slots: the parameter's name, then the whole --attach argument it came from.
inline constexpr std::string_view kAttachParameterRepeated =
    "--attach: %s= is given twice in \"%s\"";
// "/" is refused so the name carries no directory part.
inline constexpr std::string_view kBadAttachName =
    "--attach: name \"%s\" is empty or holds \"/\" or a control character; give a file name "
    "a reader can save under";
inline constexpr std::string_view kBadAttachType =
    "--attach: type \"%s\" is not a media type such as text/csv or image/png";
inline constexpr std::string_view kEmptyInlineFile = "--inline: \"%s\" names no file";
// Two slots: the file as given, then the Content-ID that failed; FILE=CID lets the user give
// another.
inline constexpr std::string_view kBadContentId =
    "--inline %s: \"%s\" cannot be a Content-ID (letters, digits and !#$*+-./=?^_`{|}~@ only); "
    "give one with FILE=CID";
inline constexpr std::string_view kInlineWithoutHtml =
    "--inline puts a file inside the HTML of --html, and there is no --html: add --html FILE, or "
    "send the file with --attach";
inline constexpr std::string_view kContentIdRepeated =
    "--inline: two files have the Content-ID \"%s\"; give each its own with FILE=CID";
inline constexpr std::string_view kTreeWithoutDryRun =
    "--tree shows the structure of the message --dry-run writes; add --dry-run";
// The Content-ID fills both slots: as the reference found in the HTML, and as the value to give.
inline constexpr std::string_view kMissingInlinePart =
    "the HTML refers to cid:%s, and no --inline file has that Content-ID: add --inline FILE=%s";
inline constexpr std::string_view kUnreferencedInline =
    "warning: --inline %s: the HTML refers to no cid:%s; it is sent all the same";

// Files
inline constexpr std::string_view kBodyFileUnreadable = "cannot read body file %s: %s";
// Each takes the path, then strerror's reason or kNotARegularFile when the error number is 0, as
// Describe chooses.
inline constexpr std::string_view kAttachmentUnreadable = "cannot read attachment %s: %s";
inline constexpr std::string_view kHtmlFileUnreadable = "cannot read HTML file %s: %s";
inline constexpr std::string_view kNotARegularFile = "not a regular file";
inline constexpr std::string_view kStandardInputUnreadable = "cannot read standard input: %s";
// The first slot is the temporary folder, the path InputFileError gets for the kSpool role.
inline constexpr std::string_view kSpoolFailed =
    "cannot keep standard input in a temporary file in %s: %s";
// No slot, unlike kAttachmentChanged: BodyFileChanged names no file.
inline constexpr std::string_view kBodyFileChanged = "body file changed while sending";
inline constexpr std::string_view kAttachmentChanged = "attachment %s changed while sending";
// The slot takes the path after Printable, as AttachmentNameRefused passes it.
inline constexpr std::string_view kAttachmentNameRefused =
    "attachment %s: the file name holds a control character, which a message cannot carry; "
    "rename the file";
// The second slot is whole seconds, rounded up by BodyInputStalled: 2500 ms shows as 3.
inline constexpr std::string_view kBodyNothingToRead =
    "cannot read body file %s: nothing to read within %s s";
inline constexpr std::string_view kAttachmentReadFailed =
    "cannot read attachment %s to its end (it shrank, or reading it failed); "
    "send a copy that nothing changes";
inline constexpr std::string_view kBodyReadFailed = "reading the body or an attachment failed: %s";
inline constexpr std::string_view kOutputFailed = "cannot write the message to standard output";
// Two slots: one of the nouns below (kTheHelp to kTheSettings) or kTheReport, then the reason.
inline constexpr std::string_view kShowFailed =
    "cannot write %s to standard output: %s; check where standard output goes";
inline constexpr std::string_view kTheHelp = "the help";
inline constexpr std::string_view kTheVersion = "the version";
inline constexpr std::string_view kTheUsage = "the usage lines";
inline constexpr std::string_view kTheSettings = "the settings";

// Connection
inline constexpr std::string_view kCannotResolve = "cannot resolve %s";
// The lookup failures are split so the user learns whether retrying can help; only this one says
// to try again later.
inline constexpr std::string_view kResolveTemporary =
    "cannot resolve %s: the name service failed for now, try again later";
inline constexpr std::string_view kResolveFailed = "cannot resolve %s: the name service failed";
inline constexpr std::string_view kNoAddressRecord = "cannot resolve %s: the name has no address";
// Three slots: host, port and the system's reason; kConnectTimeout puts the seconds waited in the
// third slot instead.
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
// Each slot is a cap on what is read from the server; the number comes in a slot, so the texts
// need no change when a cap does.
inline constexpr std::string_view kLineTooLong = "the server sent a line longer than %s bytes";
inline constexpr std::string_view kReplyTooLong = "the server sent a reply of more than %s lines";
inline constexpr std::string_view kReplyTooLarge = "the server sent a reply of more than %s MiB";
inline constexpr std::string_view kNotAReply =
    "the server sent \"%s\", which is not an SMTP reply (a reply starts with a three-digit "
    "code): check HOST and its port";

// Replies
inline constexpr std::string_view kGreetingRejected = "the server refused the session: %s";
inline constexpr std::string_view kCommandRejected = "%s rejected: %s";
// Two slots: the command and the server's reply; kRecipientRefused is the warning for a refused
// recipient when the message goes to the others.
inline constexpr std::string_view kRecipientRejected =
    "%s rejected: %s; the message went to nobody: correct or drop the address, or give "
    "--allow-partial to send to the others";
inline constexpr std::string_view kDsnNotOffered =
    "%s does not offer DSN, which --notify, --ret, --envid and --orcpt need; nothing was sent: "
    "leave out --require-dsn to send without them";
inline constexpr std::string_view kSmtpUtf8NotOffered =
    "the address \"%s\" holds non-ASCII text, which needs SMTPUTF8, and %s does not offer it";
inline constexpr std::string_view kMessageRejected = "message rejected at the end of data: %s";
// The slot holds the TLS failure's own text; this and kTlsHostMismatch add advice for two causes
// the user can act on.
inline constexpr std::string_view kTlsUnknownIssuer =
    "%s (unknown issuer); for a server with a private CA give its certificate with --ca-file, "
    "or pin the certificate with --fingerprint";
inline constexpr std::string_view kTlsHostMismatch =
    "%s; check HOST: it must be a name or address the certificate names";
// Three slots: host, port, then the failure's text.
inline constexpr std::string_view kTlsWithServer = "TLS with %s port %s: %s";
// %s: the session's own words on a port that seems to speak the other mode.
inline constexpr std::string_view kTlsRecordTryTls = "%s: try --tls";
// These nest: the slot holds a finished text, and the advice is appended after it.
inline constexpr std::string_view kNoGreetingTryTls =
    "%s; if the port speaks TLS from the first byte (as port 465 does), try --tls";
inline constexpr std::string_view kPlainTextTryStartTls =
    "%s; if the server offers STARTTLS on this port, try --starttls";
// Two slots: the message size, then the limit the server announced.
inline constexpr std::string_view kMessageTooLarge =
    "message of %s bytes is larger than the %s bytes the server takes";
inline constexpr std::string_view kAuthenticationRejected = "authentication rejected: %s";
// Adjacent literals are joined, so the end reads "where it offers AUTH only over TLS".
inline constexpr std::string_view kAuthUnavailable =
    "%s; the message was not sent: name a mechanism it offers with --auth, or, where it offers "
    "AUTH "
    "only over TLS, use --starttls or --tls";
// Like kMayHaveBeenDelivered, it asks the user to check for arrival before resending, because the
// outcome is unknown.
inline constexpr std::string_view kRepliesOutOfStep =
    "the server's replies are out of step (after %s came %s): it answered some command twice, "
    "so none of its replies can be trusted; check whether the message arrived before sending it "
    "again";
inline constexpr std::string_view kRecipientRefused =
    "warning: %s refused: %s; the message goes to the other recipients";

// The queue: --queue, --queue-run and --queue-list.
inline constexpr std::string_view kQueuedAs = "warning: queued as %s (%s)";
// Wraps a finished failure reason in its first slot and adds why queueing failed too.
inline constexpr std::string_view kNotQueued = "%s; and it could not be queued: %s";
// Two slots: the option that needs the directory, then the same option again in the example.
inline constexpr std::string_view kQueueNeedsDir =
    "%s needs the queue's directory: %s DIR, --queue DIR, or queue = \"DIR\" in the "
    "configuration file";
inline constexpr std::string_view kQueueOneDir = "%s takes one directory, not %s arguments";
inline constexpr std::string_view kQueueRunAndList = "--queue-run and --queue-list: choose one";
// No slot: it lists only the password sources a later run can read again.
inline constexpr std::string_view kQueuePasswordArgument =
    "--queue keeps no PASSWORD argument for a later run: give the password with --user and "
    "--password-file, --password-command or QUILLO_PASSWORD";
inline constexpr std::string_view kQueueRunBusy =
    "warning: another queue run holds %s; it sends what is queued";
inline constexpr std::string_view kQueueStays = "warning: %s stays queued: %s";
inline constexpr std::string_view kQueueFailed = "warning: %s moved to %s: %s";
// The second slot takes the last attempt's reason, or kQueueNeverTried when there was none.
inline constexpr std::string_view kQueueExpired =
    "expired after %s days in the queue; the last attempt: %s";
inline constexpr std::string_view kQueueNeverTried = "never tried";
inline constexpr std::string_view kQueueUnreadable = "cannot read the queued message: %s";
// Three slots: the count not sent, the count queued, then the directory for the --queue-list hint.
inline constexpr std::string_view kQueueNotSent =
    "%s of %s queued messages not sent (see the warnings above); quillo --queue-list %s shows "
    "what is left";
inline constexpr std::string_view kQueueListFailed = "cannot write the queue listing: %s";

// The class a reason line begins with: "temporary failure: 421 ...".
inline constexpr std::string_view kClassedReason = "%s failure: %s";
inline constexpr std::string_view kUnknownOutcomeReason = "unknown outcome: %s";
// Wraps a finished reason in its slot.
inline constexpr std::string_view kMayHaveBeenDelivered =
    "%s; the server may have delivered the message: check whether it arrived before sending it "
    "again";

// Retries: the note after a reason line.
inline constexpr std::string_view kWillRetry = "will retry in %s s, attempt %s of %s";
// The same note as kWillRetry without the total of attempts.
inline constexpr std::string_view kWillRetryWithin = "will retry in %s s, attempt %s";
inline constexpr std::string_view kGaveUp = "gave up after %s attempts";
// These two notes, like the retry notes above, can fill the second slot of kReasonWithNote.
inline constexpr std::string_view kNotRetriedUnknownOutcome =
    "not retried: a second copy of the message is worse than a delay";
inline constexpr std::string_view kNotRetriedQuota =
    "not retried: a sending limit seldom clears within minutes; --retry-quota retries it too";
// A reason line and its note.
inline constexpr std::string_view kReasonWithNote = "%s (%s)";
// The report of --check: one "Label: value" line each.
inline constexpr std::string_view kReportServer = "Server";
// Two slots, host and port, in the same order as kCannotConnect.
inline constexpr std::string_view kReportServerValue = "%s port %s";
inline constexpr std::string_view kReportTls = "TLS";
inline constexpr std::string_view kReportNoTls = "none";
// %s: version, cipher suite, how the session came to be encrypted.
inline constexpr std::string_view kReportTlsValue = "%s, %s (%s)";
// Each fills the third slot of kReportTlsValue.
inline constexpr std::string_view kReportAfterStartTls = "after STARTTLS";
inline constexpr std::string_view kReportImplicitTls = "from the first byte";
inline constexpr std::string_view kReportCertificate = "Certificate";
inline constexpr std::string_view kReportFingerprint = "SHA-256";
inline constexpr std::string_view kReportExtensions = "Extensions";
// The value of the Extensions line when the server took only HELO, which lists no extensions.
inline constexpr std::string_view kReportHeloOnly = "none: the server refused EHLO and took HELO";
inline constexpr std::string_view kReportSize = "Size limit";
// Three values for Size limit: a number of bytes, SIZE with no number, or no SIZE at all.
inline constexpr std::string_view kReportSizeBytes = "%s bytes";
inline constexpr std::string_view kReportNoSizeLimit = "none announced (SIZE without a limit)";
inline constexpr std::string_view kReportSizeNotOffered = "not announced";
inline constexpr std::string_view kReportNotOffered = "not offered";
inline constexpr std::string_view kReportYes = "yes";
inline constexpr std::string_view kReportNo = "no";
inline constexpr std::string_view kReportInUse = "yes, in use";
inline constexpr std::string_view kReportLogin = "Login";
// The Login value when no user was given; the three texts below take the user name first.
inline constexpr std::string_view kReportLoginNotTried = "not tried (no --user)";
// %s: the user name, the mechanism.
inline constexpr std::string_view kReportLoginAccepted = "accepted for %s (%s)";
inline constexpr std::string_view kReportLoginRejected = "rejected for %s (%s)";
inline constexpr std::string_view kReportLoginNoMechanism =
    "not possible for %s: no mechanism offered for the credential";
inline constexpr std::string_view kReportLoginFailed = "not finished for %s";
// Fills the first slot of kShowFailed, like kTheHelp and the other nouns.
inline constexpr std::string_view kTheReport = "the server's report";

// Anything else
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kUnknownFailure = "unexpected failure";

// Ready-made messages and local names
inline constexpr std::string_view kLocalNameWithoutDomain =
    "\"%s\" is a local name: map it in the aliases file or set the account's domain";
// Three slots: the file, the line number, then one of the four alias reasons below.
inline constexpr std::string_view kBadAliasLine = "aliases file %s, line %s: %s";
inline constexpr std::string_view kAliasNoColon = "no \"name: address\"";
inline constexpr std::string_view kAliasBadName = "the name is empty or holds a blank or \"@\"";
inline constexpr std::string_view kAliasLocalTarget =
    "a program, file or include target needs a local delivery agent; give addresses";
inline constexpr std::string_view kAliasNoTarget = "no address";
// The raw-message texts for a missing sender or missing recipient; kBadHeaderAddress instead takes
// a header name, a line and a reason.
inline constexpr std::string_view kNoRawSender =
    "no sender: give --from, a From or Sender header, or the account's from";
inline constexpr std::string_view kNoRawRecipient =
    "no recipient: give recipients, or -t to read them from To, Cc and Bcc";
inline constexpr std::string_view kBadHeaderAddress = "%s header, line %s: %s";

// The sendmail personality
inline constexpr std::string_view kSendmailUnknownOption =
    "unknown option %s (see \"Using quillo as sendmail\" in the README)";
// Sendmail texts name sendmail's own short options, so users of that command line see the flags
// they typed.
inline constexpr std::string_view kSendmailNoSmtpMode =
    "-bs: this sendmail does not speak SMTP on standard input; pipe the message in instead";
inline constexpr std::string_view kSendmailNoQueue =
    "%s: no queue is configured: set queue = \"DIR\" in the account or in [defaults]";
inline constexpr std::string_view kSendmailUnknownMode =
    "%s: only -bm (deliver the message on standard input) is served";
// -N and -R fill the roles of --notify and --ret here; the texts match kBadNotify and kBadRet
// apart from the option named.
inline constexpr std::string_view kSendmailBadNotify =
    "-N: \"%s\" is not never, nor a list of success, failure and delay joined by commas";
inline constexpr std::string_view kSendmailBadReturn = "-R: \"%s\" is not full or hdrs";
// No slot: everything after --sendmail is read as a sendmail command line.
inline constexpr std::string_view kSendmailNotFirst =
    "--sendmail must be the first argument: the rest is a sendmail command line";
// The slot is the option that cannot stand beside --raw.
inline constexpr std::string_view kRawWith =
    "--raw sends the message as it is: %s has no place beside it";
inline constexpr std::string_view kReadRecipientsWithoutRaw =
    "--read-recipients reads the recipients of a message given with --raw";
inline constexpr std::string_view kRawNoRecipient =
    "no recipient: give --to, --cc or --bcc, or --read-recipients for the message's own";
// No slot: it names the system-wide file and -C, where kAccountWithoutFile names --config and
// QUILLO_CONFIG.
inline constexpr std::string_view kSendmailNoAccount =
    "no server to send to: set the host of an account in the configuration file "
    "(/etc/quillo/config.toml, or -C FILE) and make it default_account or give -a NAME";
inline constexpr std::string_view kSendmailNoRecipient =
    "no recipient: give recipients, or -t to read them from To, Cc and Bcc";
// The same bound as kBadEnvid, under -V.
inline constexpr std::string_view kSendmailBadEnvid =
    "-V: \"%s\" is not 1 to 100 printable ASCII characters";

}  // namespace quillo::app_text
