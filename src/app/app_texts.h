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
inline constexpr std::string_view kMissingArguments =
    "%s arguments: FROM TO BODYFILE HOST[:PORT] SUBJECT are needed (see quillo --help)";
inline constexpr std::string_view kSixArguments =
    "6 arguments: give USER and PASSWORD both, or neither";
inline constexpr std::string_view kTooManyArguments =
    "%s arguments: at most 7 (FROM TO BODYFILE HOST[:PORT] SUBJECT USER PASSWORD)";
inline constexpr std::string_view kEmptyArgument = "argument %s (%s) is empty";
inline constexpr std::string_view kBadPort = "--port: \"%s\" is not a port number (1 to 65535)";
inline constexpr std::string_view kPortGivenTwice =
    "--port %s and the port of HOST \"%s\": give the port once";
inline constexpr std::string_view kBadTimeout =
    "--timeout: \"%s\" is not a whole number of seconds from 1 to %s";
inline constexpr std::string_view kBadTimeoutVariable =
    "warning: QUILLO_TIMEOUT=\"%s\" is not a whole number of seconds from 1 to %s; ignored";
inline constexpr std::string_view kBadHeloName =
    "--helo: \"%s\" is not a host name (it is empty or holds a blank or control character)";
inline constexpr std::string_view kBadHeader =
    "--header: \"%s\" is not \"Name: value\" with a name of printable characters";
inline constexpr std::string_view kReservedHeader =
    "--header: quillo writes the \"%s\" header itself";
inline constexpr std::string_view kBadAddress = "%s: %s";
inline constexpr std::string_view kNoRecipient = "no recipient: TO, --cc and --bcc name no address";

// Files
inline constexpr std::string_view kBodyFileUnreadable = "cannot read body file %s: %s";
inline constexpr std::string_view kAttachmentUnreadable = "cannot read attachment %s: %s";
inline constexpr std::string_view kNotARegularFile = "not a regular file";
inline constexpr std::string_view kStandardInputUnreadable = "cannot read standard input: %s";
inline constexpr std::string_view kSpoolFailed =
    "cannot keep standard input in a temporary file in %s: %s";
inline constexpr std::string_view kBodyReadFailed = "reading the body or an attachment failed: %s";
inline constexpr std::string_view kOutputFailed = "cannot write the message to standard output";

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

// Replies
inline constexpr std::string_view kGreetingRejected = "the server refused the session: %s";
inline constexpr std::string_view kCommandRejected = "%s rejected: %s";
inline constexpr std::string_view kMessageRejected = "message rejected at the end of data: %s";
inline constexpr std::string_view kMessageTooLarge =
    "message of %s bytes is larger than the %s bytes the server takes";
inline constexpr std::string_view kAuthenticationRejected = "authentication rejected: %s";

// Anything else
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kUnknownFailure = "unexpected failure";

}  // namespace quillo::app_text
