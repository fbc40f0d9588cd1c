// The fixed texts that failures and status reports carry. Callers branch on
// exception types and their numeric fields, never on these texts.
#pragma once

#include <string_view>

namespace quillo::msg {

// Line connection
inline constexpr std::string_view kConnectionClosedGracefully = "Connection Closed Gracefully.";
// These line-connection texts hold no placeholders and are used as they stand, without formatting.
inline constexpr std::string_view kReadTimeout = "Read Timeout";
inline constexpr std::string_view kWriteTimeout = "Write Timeout";
inline constexpr std::string_view kMessageTooLarge = "Message larger than the server takes.";
inline constexpr std::string_view kRepliesOutOfStep = "The server's replies are out of step.";
inline constexpr std::string_view kMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr std::string_view kNotConnected = "Not Connected";
inline constexpr std::string_view kNotEnoughDataInBuffer = "Not enough data in buffer.";
// The line count and the total size are separate limits, so each has its own text.
inline constexpr std::string_view kReplyTooManyLines = "Reply has too many lines.";
inline constexpr std::string_view kReplyTooLarge = "Reply is too large.";
inline constexpr std::string_view kMalformedReply = "Reply line without a reply code.";

// TCP client
inline constexpr std::string_view kAlreadyConnected = "Already connected.";
inline constexpr std::string_view kConnectTimeout = "Connect timed out.";
// kClosedSocket and kStatusDisconnected hold the same words, but callers tell failures apart by
// type, so the two cases stay distinct.
inline constexpr std::string_view kClosedSocket = "Disconnected.";

// Socket stack
inline constexpr std::string_view kSocketError = "Socket Error # %d\r\n%s";
inline constexpr std::string_view kInvalidSocket = "Cannot allocate socket.";
inline constexpr std::string_view kStackSetSizeExceeded = "Set Size Exceeded.";
inline constexpr std::string_view kCouldNotBindSocket =
    "Could not bind socket. Address and port are already in use.";
// The two %d are the low and the high end of the port range, in that order; kInvalidPortRange
// below takes the same two arguments.
inline constexpr std::string_view kCannotBindPortInRange = "Can not bind in port range (%d - %d)";
inline constexpr std::string_view kInvalidPortRange = "Invalid Port Range (%d - %d)";

// Status texts
inline constexpr std::string_view kStatusResolving = "Resolving hostname %s.";
// Each status text with %s takes one text argument.
inline constexpr std::string_view kStatusConnecting = "Connecting to %s.";
inline constexpr std::string_view kStatusConnected = "Connected.";
inline constexpr std::string_view kStatusDisconnecting = "Disconnecting.";
inline constexpr std::string_view kStatusDisconnected = "Disconnected.";
// kStatusText is a bare %s: pass the caller's text as its argument, never as the format, or a %
// inside it would be read as a directive.
inline constexpr std::string_view kStatusText = "%s";
// The encoding status texts take no arguments.
inline constexpr std::string_view kEncodingText = "Encoding text";
inline constexpr std::string_view kEncodingAttachment = "Encoding attachment";

// Encoders
inline constexpr std::string_view kUnevenSize = "Uneven size in Encode.";
inline constexpr std::string_view kEncoderNotFound = "Message encoder not found";

// Message composition
inline constexpr std::string_view kOutsideAddress = "@ Outside address";
inline constexpr std::string_view kInvalidUuEncoding =
    "Invalid Encoding. UU only allows Body and Attachments";
inline constexpr std::string_view kTimeZoneInfo =
    "Failed attempting to retrieve time zone information.";

// System
inline constexpr std::string_view kRandomSource = "Cannot read random bytes from the system.";
// %s is the address; the quotes around it make leading or trailing blanks visible.
inline constexpr std::string_view kSmtpUtf8NotOffered =
    "Address \"%s\" needs SMTPUTF8, which the server does not offer.";

// Ready-made messages
inline constexpr std::string_view kRawNoBlankLine =
    "Message line %s: no blank line after the headers.";
// The line is filled in through %s, not %d, so the caller passes its number already formatted as
// text.
inline constexpr std::string_view kRawBadHeaderLine =
    "Message line %s: a header line that is neither \"Name: value\" nor a continuation.";
// The 998-octet limit is written into the text, not passed as an argument, so the text must change
// with the limit.
inline constexpr std::string_view kRawLineTooLong = "Message line %s: longer than 998 octets.";
inline constexpr std::string_view kRawNulByte = "Message line %s: a NUL byte.";
// These two name the missing server extension and take no arguments.
inline constexpr std::string_view kEightBitNotOffered =
    "The message holds 8-bit bytes and the server does not offer 8BITMIME.";
inline constexpr std::string_view kHeadersNeedSmtpUtf8 =
    "The message's headers hold non-ASCII text and the server does not offer SMTPUTF8.";

// Envelope addresses: the typed text, what is wrong and, for a fault at one
// place, the text from there on.
inline constexpr std::string_view kEnvelopeAddress = "Address \"%s\": %s.";
inline constexpr std::string_view kEnvelopeAddressAt = "Address \"%s\": %s at \"%s\".";
inline constexpr std::string_view kDsnRequiredNotOffered =
    "The server does not offer DSN, which the delivery status requests need.";
// Unlike the sentence above, this starts in lower case, has no full stop and says sending goes on
// without the requests.
inline constexpr std::string_view kDsnNotOffered =
    "the server does not offer DSN; sending without the delivery status requests";
// The length and character rule is stated in the text itself; nothing is filled in.
inline constexpr std::string_view kEnvelopeIdText =
    "An envelope identifier must be 1 to 100 printable ASCII characters.";
// The reasons from here on start in lower case and have no full stop, because they fill the middle
// %s of kEnvelopeAddress or kEnvelopeAddressAt, which add the full stop.
inline constexpr std::string_view kEnvelopeEmpty = "no address";
inline constexpr std::string_view kEnvelopeEmptyLocalPart = "nothing before the \"@\"";
inline constexpr std::string_view kEnvelopeEmptyDomain = "no domain after the \"@\"";
inline constexpr std::string_view kEnvelopeNoAt = "no \"@\"";
inline constexpr std::string_view kEnvelopeSecondAt = "a second \"@\" outside quotes";
inline constexpr std::string_view kEnvelopeOpeningAngle = "\"<\" inside the address";
inline constexpr std::string_view kEnvelopeClosingAngle = "\">\" without \"<\"";
inline constexpr std::string_view kEnvelopeBlank = "blank outside quotes";
// %s: the name, quoted, and the address.
inline constexpr std::string_view kEnvelopeNameWithoutAngles =
    "a name goes before the address in angle brackets: write %s <%s>";
// kEnvelopeControl and kEnvelopeInvalidUtf8 name one offending byte, which suits
// kEnvelopeAddressAt, whose last %s shows the text from that place on.
inline constexpr std::string_view kEnvelopeControl = "control character";
inline constexpr std::string_view kEnvelopeInvalidUtf8 = "byte that is not UTF-8";
// These three report a quote, angle bracket or square bracket that has no partner.
inline constexpr std::string_view kEnvelopeUnbalancedQuote = "double quote without its pair";
inline constexpr std::string_view kEnvelopeUnbalancedAngle = "\"<\" without \">\"";
inline constexpr std::string_view kEnvelopeUnbalancedBracket = "\"[\" or \"]\" without its pair";
inline constexpr std::string_view kEnvelopeTrailingText = "text after \">\"";
// The local part and domain reasons describe the accepted shape rather than the exact fault.
inline constexpr std::string_view kEnvelopeBadLocalPart =
    "local part is neither dot-separated words nor one quoted string";
inline constexpr std::string_view kEnvelopeBadDomain =
    "domain is not dot-separated labels of letters, digits and hyphens";
inline constexpr std::string_view kEnvelopeBadAddressLiteral =
    "address literal is no IPv4, IPv6 or tagged address";

// SMTP
inline constexpr std::string_view kLineBreakInCommand =
    "Command line holds a CR, LF or NUL character.";

// SASL
inline constexpr std::string_view kUnknownAuthMechanism =
    "Unknown authentication mechanism \"%s\"; known: %s.";
// The first %s names the field in words, the second is the mechanism name that follows AUTH.
inline constexpr std::string_view kSaslSeparatorInField =
    "The %s holds a byte that AUTH %s uses as a separator.";
// The first %s is the mechanism asked for, the second the list the server offers; kAuthNoneOffered
// takes only the first, for a server whose list is empty.
inline constexpr std::string_view kAuthNotOffered = "server does not offer AUTH %s (it offers: %s)";
inline constexpr std::string_view kAuthNoneOffered =
    "server does not offer AUTH %s (it offers none)";
// Each of these two takes the server's offered list as its single %s.
inline constexpr std::string_view kAuthNoPasswordMechanism =
    "server offers neither AUTH LOGIN nor AUTH PLAIN (it offers: %s)";
inline constexpr std::string_view kAuthNoTokenMechanism =
    "server offers neither AUTH XOAUTH2 nor AUTH OAUTHBEARER (it offers: %s)";
// %s is a lower-case reason like those above, so the joined line reads as one sentence.
inline constexpr std::string_view kAuthGoingOnWithout = "%s; going on without authentication";
// The first %s is the mechanism, the second goes in parentheses after the fact.
inline constexpr std::string_view kAuthBasicDisabled =
    "AUTH %s failed: basic authentication is disabled for this account (%s); use an app "
    "password or an OAuth token";
// The reply codes 534, 538, 530 and 535 are written into these texts; each takes only the
// mechanism name as %s.
inline constexpr std::string_view kAuthTooWeak =
    "AUTH %s failed: the server finds this mechanism too weak for the account (534); the "
    "provider may want an app password or an OAuth token";
inline constexpr std::string_view kAuthNeedsEncryption =
    "AUTH %s failed: the server requires an encrypted connection for it (538)";
inline constexpr std::string_view kAuthRequired =
    "AUTH %s failed: the server requires authentication first (530), perhaps over an "
    "encrypted connection";
// Both answer reply 535 and differ only in what was rejected, a password or a token.
inline constexpr std::string_view kAuthPasswordRejected =
    "AUTH %s failed: the server rejected the user name or password (535)";
inline constexpr std::string_view kAuthTokenRejected =
    "AUTH %s failed: the server rejected the OAuth token (535)";
// For any other reply: %s is the mechanism and %d the reply code.
inline constexpr std::string_view kAuthOtherReply = "AUTH %s failed: the server replied %d";
// These three open with a separator and no capital, so they read as tails after one of the AUTH
// failure texts.
inline constexpr std::string_view kAuthOAuthStatus = "; OAuth status %s";
inline constexpr std::string_view kAuthOAuthScope = ", scope %s";
// %s is the server's reply text, set off in double quotes.
inline constexpr std::string_view kAuthServerSaid = "; server said: \"%s\"";

// Secret sources
inline constexpr std::string_view kSecretFileRead = "Cannot read the secret file \"%s\". %s";
// Each secret-file text takes the path as its first %s, in quotes so that blanks in it show.
inline constexpr std::string_view kSecretFileEmpty =
    "The secret file \"%s\" holds nothing on its first line.";
// %d is the byte limit for the first line.
inline constexpr std::string_view kSecretFileTooLong =
    "The first line of the secret file \"%s\" is longer than %d bytes.";
// The second %s is the wait in seconds, passed as text rather than as a number.
inline constexpr std::string_view kSecretFileTimedOut =
    "The secret file \"%s\" gave no line within %s s; is it a FIFO nobody writes to?";
// %s is the system's reason; the text has no place for the command itself.
inline constexpr std::string_view kSecretCommandStart = "Cannot run the secret command. %s";
inline constexpr std::string_view kSecretCommandRead =
    "Cannot read the output of the secret command. %s";
// %d is the exit status; kSecretCommandSignal takes the signal number and then its name.
inline constexpr std::string_view kSecretCommandExit = "The secret command exited with status %d.";
inline constexpr std::string_view kSecretCommandSignal =
    "The secret command was ended by signal %d (%s).";
inline constexpr std::string_view kSecretCommandEmpty =
    "The secret command printed nothing on its first line.";
// %d is the byte limit on the command's output.
inline constexpr std::string_view kSecretCommandTooLong =
    "The secret command printed more than %d bytes.";
// %s is the wait in seconds as text; the text also says the command was ended.
inline constexpr std::string_view kSecretCommandTimedOut =
    "The secret command printed no line within %s s; it was ended.";
// TLS
inline constexpr std::string_view kTlsMalformedFingerprint =
    "Malformed certificate fingerprint \"%s\": a SHA-256 fingerprint is 64 hex digits, "
    "pairs optionally separated by colons.";
// The first %s is the path, the second one of the reasons below, which are lower case without a
// full stop so they fit after the colon.
inline constexpr std::string_view kTlsCaFileUnreadable = "Cannot load the CA file \"%s\": %s";
// %s is the wait in seconds, as text.
inline constexpr std::string_view kTlsCaFileTimedOut =
    "it could not be read within %s s; is it a FIFO nobody writes to?";
// %s is the size limit in bytes, as text.
inline constexpr std::string_view kTlsCaFileTooLarge = "it is larger than %s bytes";
inline constexpr std::string_view kTlsCaFileNoCertificate = "it holds no certificate";
inline constexpr std::string_view kTlsSystemStoreUnreadable =
    "Cannot load the system's trusted certificates: %s";
inline constexpr std::string_view kTlsNoHost =
    "No host name to check the server's certificate against.";
inline constexpr std::string_view kTlsCertificateRejected =
    "The server's certificate was not accepted: %s.";
// %s is the host name the certificate was checked against.
inline constexpr std::string_view kTlsHostMismatch =
    "The server's certificate is not valid for \"%s\" (host name mismatch).";
// The first %s is the fingerprint the server showed, the second the one expected.
inline constexpr std::string_view kTlsFingerprintMismatch =
    "The server's certificate has the SHA-256 fingerprint %s, not the expected %s.";
inline constexpr std::string_view kTlsVersionTooOld =
    "The server offers only %s; at least TLS 1.2 is required.";
// kTlsOlderVersion is worded to fill the %s of kTlsVersionTooOld.
inline constexpr std::string_view kTlsOlderVersion = "a TLS version older than 1.2";
// %s is what the server sent, shown in quotes.
inline constexpr std::string_view kTlsPlainTextPeer =
    "The server answered in plain text where TLS was expected: \"%s\"";
// %s is the TLS library's reason; kTlsUnknownReason is worded to fill it when there is none.
inline constexpr std::string_view kTlsHandshakeFailed = "TLS handshake failed: %s.";
inline constexpr std::string_view kTlsClosedInHandshake =
    "The server closed the connection during the TLS handshake.";
inline constexpr std::string_view kTlsHandshakeTimeout =
    "The TLS handshake did not finish within the time limit.";
inline constexpr std::string_view kTlsProtocolError = "TLS error: %s.";
inline constexpr std::string_view kTlsNotReady = "TLS session used before its handshake finished.";
inline constexpr std::string_view kTlsUnknownReason = "no reason given";
// The first %s is the library's file name, the second the loader's reason;
// kTlsLibraryMissingFunction is worded as such a reason, with the function name as its %s.
inline constexpr std::string_view kTlsLibraryUnavailable =
    "Cannot load the TLS library %s (%s); is the libssl3 package installed?";
inline constexpr std::string_view kTlsLibraryMissingFunction = "it has no function %s";

// STARTTLS and implicit TLS
inline constexpr std::string_view kStartTlsNotOffered =
    "The server did not offer STARTTLS; nothing more is sent without encryption.";
// Each STARTTLS refusal ends by saying that nothing more is sent unencrypted.
inline constexpr std::string_view kStartTlsWithoutEhlo =
    "The server did not offer STARTTLS: it refused EHLO and answered only HELO; nothing more "
    "is sent without encryption.";
// %d is the reply code and %s the reply's text.
inline constexpr std::string_view kStartTlsRefused =
    "The server refused STARTTLS (%d %s); nothing more is sent without encryption.";
// %s is the data that arrived after the STARTTLS reply.
inline constexpr std::string_view kDataAfterStartTls =
    "Unexpected data after the STARTTLS reply (\"%s\"): replies sent ahead of the TLS "
    "handshake are not trusted; the connection was closed.";
// The facts alone: which mode to try instead is the caller's to say.
inline constexpr std::string_view kTlsRecordAsGreeting =
    "The server answered with TLS where the SMTP greeting was expected (the port speaks TLS "
    "from the first byte).";
inline constexpr std::string_view kNoGreetingInTime =
    "No SMTP greeting arrived within the time limit.";
inline constexpr std::string_view kClosedBeforeSmtpGreeting =
    "The server closed the connection before its SMTP greeting.";
// %s is the name of the command that was held back.
inline constexpr std::string_view kCommandBeforeTls =
    "Refusing to send %s before the connection is encrypted.";
inline constexpr std::string_view kNoTlsWrapper =
    "TLS was asked for, but no TLS transport was given to the SMTP client.";

// Streams and files
inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kStreamWriteError = "Stream write error";
// The first %s is the path, the second the system's reason after a full stop.
inline constexpr std::string_view kFileOpenError = "Cannot open file \"%s\". %s";

// Spool. %s: what was done, the path, the system's reason.
inline constexpr std::string_view kSpoolFailed = "cannot %s %s: %s";
// %s names the part at fault, after the word "its".
inline constexpr std::string_view kSpoolMalformed = "not a queued message (its %s)";

// Configuration file. Every reason about a key starts "FILE:LINE: KEY: ".
inline constexpr std::string_view kConfigMissing =
    "configuration file %s (named by %s) does not exist";
// The first %s is the path, the second the reason.
inline constexpr std::string_view kConfigUnreadable = "cannot read configuration file %s: %s";
// kConfigSyntax has three colon-joined fields before its reason, one more than the FILE:LINE of
// kConfigAtKey.
inline constexpr std::string_view kConfigSyntax = "%s:%s:%s: %s";
inline constexpr std::string_view kConfigAtKey = "%s:%s: %s: %s";
// These reasons fill the last %s of kConfigAtKey, so they start in lower case and have no full
// stop.
inline constexpr std::string_view kConfigUnknownKey = "unknown key";
inline constexpr std::string_view kConfigNotATable = "is not a table";
// The first %s is the type found, the second the type wanted.
inline constexpr std::string_view kConfigWrongType = "is %s, not %s";
inline constexpr std::string_view kConfigEmptyString = "is an empty string";
// The first %s is the value, the second the upper bound, both as text.
inline constexpr std::string_view kConfigBadNumber = "%s is not a whole number from 1 to %s";
inline constexpr std::string_view kConfigBadTls = "\"%s\" is not none, starttls or tls";
inline constexpr std::string_view kConfigBadHeader = "\"%s\" is not \"Name: value\"";
// %s is the other source's key, then its line number.
inline constexpr std::string_view kConfigTwoSecrets =
    "a second secret source beside %s (line %s): give one of them";
inline constexpr std::string_view kConfigOnlyInAccount = "belongs in an [account.NAME] table";
// The first %s says why the file failed the check, the second is the path for the chmod advice.
inline constexpr std::string_view kConfigPasswordExposed =
    "a password in the file needs a regular file of your own that nobody else can read (%s); "
    "chmod 600 %s, or use password_command, password_file or password_env";
// The first %s is the profile asked for, the second the list of known ones.
inline constexpr std::string_view kConfigUnknownProfile =
    "\"%s\" is no provider profile (known: %s)";
inline constexpr std::string_view kConfigNeedsRegion =
    "provider \"%s\" needs region (such as \"eu-west-1\")";
// The three %s are the account name, the file and the account list; kConfigNoAccounts is worded to
// fill that list when it is empty.
inline constexpr std::string_view kConfigNoSuchAccount = "no account \"%s\" in %s (accounts: %s)";
inline constexpr std::string_view kConfigNoAccounts = "none";
// %s is the value given; the text lists every value accepted.
inline constexpr std::string_view kConfigBadOAuth2Provider =
    "\"%s\" is not microsoft, microsoft365, google or custom";
inline constexpr std::string_view kConfigBadOAuth2Flow =
    "\"%s\" is not device, authorization_code or client_credentials";
inline constexpr std::string_view kConfigOAuth2NeedsClientId =
    "needs oauth2_client_id, the id of the application registered with the provider";
inline constexpr std::string_view kConfigOAuth2NeedsIssuer =
    "\"custom\" needs oauth2_issuer or oauth2_token_endpoint";
// %s is the other key, then its line number.
inline constexpr std::string_view kConfigOAuth2AndSecret =
    "an OAuth login and %s (line %s) in one table: keep one of them";

// Advice for replies that a provider is known to give.
inline constexpr std::string_view kAdviceBasicAuthDisabled =
    "the provider has disabled basic authentication (a password) for this mailbox: use an OAuth "
    "token (oauth2_token_command), or ask the tenant's administrator to allow SMTP AUTH for it";
// The advice texts take no arguments and end without a full stop.
inline constexpr std::string_view kAdviceTokenScope =
    "the OAuth token lacks the SMTP.Send permission or was issued for another audience: request "
    "it for https://outlook.office.com/SMTP.Send";
inline constexpr std::string_view kAdviceTooManyConnections =
    "more than 3 connections are open for this mailbox: send fewer messages at once";
inline constexpr std::string_view kAdviceAppPassword =
    "the account has 2-step verification: create an app password and use it as the password";
inline constexpr std::string_view kAdviceTooManyLogins =
    "too many logins in a short time: wait some minutes before sending again";

}  // namespace quillo::msg
