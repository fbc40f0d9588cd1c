// The exception tree. Everything Quillo raises derives from Exception; network
// and message failures derive from MailError. Typed fields (the socket error
// number, the reply code) are what callers act on.
#pragma once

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

// --- TLS ---
// What went wrong in a TLS session, for callers that add hints or pick an
// exit code.
enum class TlsFailure {
  kSettings,             // a malformed fingerprint, an unreadable CA file, no host to check
  kUnknownIssuer,        // the chain does not lead to a trusted CA (self-signed included)
  kCertificateRejected,  // any other verification result: expired, not yet valid, ...
  kHostMismatch,         // a trusted certificate issued for another name or address
  kFingerprintMismatch,  // the certificate is not the one pinned by its fingerprint
  kProtocolVersion,      // the server offers only a version older than TLS 1.2
  kPlainTextPeer,        // the peer answered a ClientHello with bytes that are not TLS
  kHandshake,            // any other handshake failure, the peer's close included
  kProtocol,             // a failure after the handshake
};

// A TLS session failure; Failure() says which kind.
class TlsError : public MailError {
 public:
  TlsError(TlsFailure failure, std::string_view message) : MailError(message), failure_(failure) {}
  TlsFailure Failure() const { return failure_; }

 private:
  TlsFailure failure_;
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

}  // namespace quillo
