// The fixed texts that failures and status reports carry. Callers branch on
// exception types and their numeric fields, never on these texts.
#pragma once

#include <string_view>

namespace quillo::msg {

// Line connection
inline constexpr std::string_view kConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr std::string_view kReadTimeout = "Read Timeout";
inline constexpr std::string_view kWriteTimeout = "Write Timeout";
inline constexpr std::string_view kMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr std::string_view kNotConnected = "Not Connected";
inline constexpr std::string_view kNotEnoughDataInBuffer = "Not enough data in buffer.";
inline constexpr std::string_view kReplyTooManyLines = "Reply has too many lines.";

// TCP client
inline constexpr std::string_view kAlreadyConnected = "Already connected.";
inline constexpr std::string_view kConnectTimeout = "Connect timed out.";
inline constexpr std::string_view kClosedSocket = "Disconnected.";

// Socket stack
inline constexpr std::string_view kSocketError = "Socket Error # %d\r\n%s";
inline constexpr std::string_view kInvalidSocket = "Cannot allocate socket.";
inline constexpr std::string_view kStackSetSizeExceeded = "Set Size Exceeded.";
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
inline constexpr std::string_view kInvalidUuEncoding =
    "Invalid Encoding. UU only allows Body and Attachments";
inline constexpr std::string_view kTimeZoneInfo =
    "Failed attempting to retrieve time zone information.";

// SMTP
inline constexpr std::string_view kLineBreakInCommand =
    "Command line holds a CR, LF or NUL character.";

// Streams and files
inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kStreamWriteError = "Stream write error";
inline constexpr std::string_view kFileOpenError = "Cannot open file \"%s\". %s";

}  // namespace quillo::msg
