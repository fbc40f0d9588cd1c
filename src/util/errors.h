// The exception tree. Everything Quillo raises derives from Exception; network
// and message failures derive from MailError. Typed fields (the socket error
// number, the reply code) are what callers act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/messages.h"

namespace quillo {

// The base of every failure Quillo raises; carries the message text.
class Exception : public std::runtime_error {
 public:
  explicit Exception(std::string_view message) : std::runtime_error(std::string(message)) {}
};

// A file that cannot be opened or read: a plain failure outside the mail tree.
class FileOpenError : public Exception {
  using Exception::Exception;
};

// A byte stream that yields or takes fewer bytes than asked.
class StreamError : public Exception {
  using Exception::Exception;
};

// Base of all network and message failures.
class MailError : public Exception {
  using Exception::Exception;
};

// Failures that are part of normal operation rather than faults.
class SilentError : public MailError {
  using MailError::MailError;
};

class ConnectionClosedGracefully : public SilentError {
 public:
  ConnectionClosedGracefully() : SilentError(msg::kConnectionClosedGracefully) {}
};

// A failed socket call, with its Windows Sockets error number.
class SocketError : public MailError {
 public:
  SocketError(int number, std::string_view message) : MailError(message), number_(number) {}
  int Number() const { return number_; }

 private:
  int number_;
};

// A server reply whose code the caller did not accept.
class ReplyError : public MailError {
 public:
  ReplyError(int32_t code, std::string_view message) : MailError(message), replyCode_(code) {}
  int32_t ReplyCode() const { return replyCode_; }

 private:
  int32_t replyCode_;
};

// --- line connection ---
class ReadTimeout : public MailError {
 public:
  ReadTimeout() : MailError(msg::kReadTimeout) {}
};

class MaxLineLengthExceeded : public MailError {
 public:
  MaxLineLengthExceeded() : MailError(msg::kMaxLineLengthExceeded) {}
  explicit MaxLineLengthExceeded(std::string_view message) : MailError(message) {}
};

class ConnectionError : public MailError {
  using MailError::MailError;
};

class NotConnected : public ConnectionError {
 public:
  NotConnected() : ConnectionError(msg::kNotConnected) {}
};

class NotEnoughDataInBuffer : public ConnectionError {
 public:
  NotEnoughDataInBuffer() : ConnectionError(msg::kNotEnoughDataInBuffer) {}
};

class NoDataToRead : public ConnectionError {
 public:
  NoDataToRead() : ConnectionError(msg::kNoDataToRead) {}
};

class ObjectTypeNotSupported : public ConnectionError {
 public:
  ObjectTypeNotSupported() : ConnectionError(msg::kObjectTypeNotSupported) {}
};

class FileNotFound : public ConnectionError {
  using ConnectionError::ConnectionError;
};

// --- TCP client ---
class AlreadyConnected : public MailError {
 public:
  AlreadyConnected() : MailError(msg::kAlreadyConnected) {}
};

class ConnectTimeout : public MailError {
 public:
  ConnectTimeout() : MailError(msg::kConnectTimeout) {}
};

class ConnectError : public MailError {
  using MailError::MailError;
};

class ClosedSocket : public MailError {
 public:
  ClosedSocket() : MailError(msg::kClosedSocket) {}
};

// --- socket stack ---
class InvalidSocket : public MailError {
 public:
  InvalidSocket() : MailError(msg::kInvalidSocket) {}
};

class StackError : public MailError {
  using MailError::MailError;
};

class StackInitializationFailed : public StackError {
 public:
  StackInitializationFailed() : StackError(msg::kStackInitializationFailed) {}
};

class StackSetSizeExceeded : public StackError {
 public:
  StackSetSizeExceeded() : StackError(msg::kStackSetSizeExceeded) {}
};

class InvalidServiceName : public MailError {
  using MailError::MailError;
};

class SocketHandleError : public MailError {
  using MailError::MailError;
};

class CouldNotBindSocket : public SocketHandleError {
 public:
  CouldNotBindSocket() : SocketHandleError(msg::kCouldNotBindSocket) {}
};

class CannotBindPortInRange : public SocketHandleError {
  using SocketHandleError::SocketHandleError;
};

class InvalidPortRange : public SocketHandleError {
  using SocketHandleError::SocketHandleError;
};

// --- message composition ---
class EmailParseError : public MailError {
 public:
  EmailParseError() : MailError(msg::kOutsideAddress) {}
};

class MessageError : public MailError {
  using MailError::MailError;
};

class CannotCreateMessagePart : public MessageError {
 public:
  CannotCreateMessagePart() : MessageError(msg::kCannotCreateMessagePart) {}
};

class TimeZoneInfoError : public MailError {
 public:
  TimeZoneInfoError() : MailError(msg::kTimeZoneInfo) {}
};

// The system gave no random bytes (getrandom failed).
class RandomSourceError : public MailError {
 public:
  RandomSourceError() : MailError(msg::kRandomSource) {}
};

// --- envelope addresses ---
// What is wrong with an address typed for MAIL FROM or RCPT TO.
enum class EnvelopeFault {
  kEmpty,              // nothing, or "<>"
  kEmptyLocalPart,     // nothing before the "@"
  kEmptyDomain,        // nothing after the "@"
  kNoAt,               // no "@"
  kSecondAt,           // another "@" outside a quoted local part
  kOpeningAngle,       // "<" inside the address or a second one
  kClosingAngle,       // ">" without an opening "<"
  kBlank,              // a blank in the address outside a quoted local part
  kControl,            // a control character (TAB too) anywhere
  kInvalidUtf8,        // a byte above 127 that is not part of UTF-8
  kUnbalancedQuote,    // a double quote that is not closed
  kUnbalancedAngle,    // "<" without ">"
  kUnbalancedBracket,  // "[" without "]", or "]" without "["
  kTrailingText,       // text after ">"
  kBadLocalPart,       // a local part that is neither a dot-string nor one quoted-string
  kBadDomain,          // a domain that is not labels of letters, digits and hyphens
  kBadAddressLiteral,  // "[...]" that is no IPv4, IPv6 or tagged address
};

// An address that cannot become one SMTP path. Fault() says what is wrong,
// Position() the byte of the typed text where it was found.
class EnvelopeAddressError : public MailError {
 public:
  EnvelopeAddressError(EnvelopeFault fault, std::size_t position, std::string_view message)
      : MailError(message), fault_(fault), position_(position) {}
  EnvelopeFault Fault() const { return fault_; }
  std::size_t Position() const { return position_; }

 private:
  EnvelopeFault fault_;
  std::size_t position_;
};

}  // namespace quillo
