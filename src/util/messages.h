// The fixed texts that failures and status reports carry. Callers branch on
// exception types and their numeric fields, never on these texts.
#pragma once

#include <string_view>

namespace quillo::msg {

// Line connection
inline constexpr std::string_view kConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr std::string_view kReadTimeout = "Read Timeout";
inline constexpr std::string_view kMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr std::string_view kNotConnected = "Not Connected";
inline constexpr std::string_view kNotEnoughDataInBuffer = "Not enough data in buffer.";
inline constexpr std::string_view kNoDataToRead = "No data to read.";
inline constexpr std::string_view kObjectTypeNotSupported = "Object type not supported.";
inline constexpr std::string_view kFileNotFound = "File \"%s\" not found";
inline constexpr std::string_view kReplyTooManyLines = "Reply has too many lines.";

// TCP client
inline constexpr std::string_view kAlreadyConnected = "Already connected.";
inline constexpr std::string_view kConnectTimeout = "Connect timed out.";
inline constexpr std::string_view kClosedSocket = "Disconnected.";

// Socket stack
inline constexpr std::string_view kSocketError = "Socket Error # %d\r\n%s";
inline constexpr std::string_view kInvalidSocket = "Cannot allocate socket.";
inline constexpr std::string_view kStackInitializationFailed = "Winsock Initialization Error.";
inline constexpr std::string_view kStackSetSizeExceeded = "Set Size Exceeded.";
inline constexpr std::string_view kInvalidServiceName = "%s is not a valid service.";
inline constexpr std::string_view kCouldNotBindSocket =
    "Could not bind socket. Address and port are already in use.";
inline constexpr std::string_view kCannotBindPortInRange = "Can not bind in port range (%d - %d)";
inline constexpr std::string_view kInvalidPortRange = "Invalid Port Range (%d - %d)";

// Status texts
inline constexpr std::string_view kStatusResolving = "Resolving hostname %s.";
inline constexpr std::string_view kStatusConnecting = "Connecting to %s.";
inline constexpr std::string_view kStatusConnected = "Connected.";
inline constexpr std::string_view kStatusDisconnecting = "Disconnecting.";
inline constexpr std::string_view kStatusDisconnected = "Disconnected.";
inline constexpr std::string_view kStatusText = "%s";
inline constexpr std::string_view kEncodingText = "Encoding text";
inline constexpr std::string_view kEncodingAttachment = "Encoding attachment";

// Encoders
inline constexpr std::string_view kUnevenSize = "Uneven size in Encode.";
inline constexpr std::string_view kEncoderNotFound = "Message encoder not found";

// Message composition
inline constexpr std::string_view kOutsideAddress = "@ Outside address";
inline constexpr std::string_view kCannotCreateMessagePart =
    "MessagePart can not be created.  Use descendant classes. ";
inline constexpr std::string_view kInvalidUuEncoding =
    "Invalid Encoding. UU only allows Body and Attachments";
inline constexpr std::string_view kTimeZoneInfo =
    "Failed attempting to retrieve time zone information.";

// System
inline constexpr std::string_view kRandomSource = "Cannot read random bytes from the system.";

// Envelope addresses: the typed text, what is wrong and, for a fault at one
// place, the text from there on.
inline constexpr std::string_view kEnvelopeAddress = "Address \"%s\": %s.";
inline constexpr std::string_view kEnvelopeAddressAt = "Address \"%s\": %s at \"%s\".";
inline constexpr std::string_view kEnvelopeEmpty = "no address";
inline constexpr std::string_view kEnvelopeEmptyLocalPart = "nothing before the \"@\"";
inline constexpr std::string_view kEnvelopeEmptyDomain = "no domain after the \"@\"";
inline constexpr std::string_view kEnvelopeNoAt = "no \"@\"";
inline constexpr std::string_view kEnvelopeSecondAt = "a second \"@\" outside quotes";
inline constexpr std::string_view kEnvelopeOpeningAngle = "\"<\" inside the address";
inline constexpr std::string_view kEnvelopeClosingAngle = "\">\" without \"<\"";
inline constexpr std::string_view kEnvelopeBlank = "blank outside quotes";
inline constexpr std::string_view kEnvelopeControl = "control character";
inline constexpr std::string_view kEnvelopeInvalidUtf8 = "byte that is not UTF-8";
inline constexpr std::string_view kEnvelopeUnbalancedQuote = "double quote without its pair";
inline constexpr std::string_view kEnvelopeUnbalancedAngle = "\"<\" without \">\"";
inline constexpr std::string_view kEnvelopeUnbalancedBracket = "\"[\" or \"]\" without its pair";
inline constexpr std::string_view kEnvelopeTrailingText = "text after \">\"";
inline constexpr std::string_view kEnvelopeBadLocalPart =
    "local part is neither dot-separated words nor one quoted string";
inline constexpr std::string_view kEnvelopeBadDomain =
    "domain is not dot-separated labels of letters, digits and hyphens";
inline constexpr std::string_view kEnvelopeBadAddressLiteral =
    "address literal is no IPv4, IPv6 or tagged address";

// SMTP
inline constexpr std::string_view kLineBreakInCommand =
    "Command line holds a CR, LF or NUL character.";

// Streams and files
inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kStreamWriteError = "Stream write error";
inline constexpr std::string_view kFileOpenError = "Cannot open file \"%s\". %s";

}  // namespace quillo::msg
