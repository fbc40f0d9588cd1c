// The exception tree. Everything Quillo raises derives from Exception; network
// and message failures derive from MailError. Typed fields (the socket error
// number, the reply code) are what callers act on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// A source stream that yields fewer bytes than asked, or whose read fails.
class StreamReadError : public StreamError {
 public:
  StreamReadError() : StreamError(msg::kStreamReadError) {}
};

// An attachment file that could not be read to its end while the message
// was written; Path() names it as given.
class AttachmentReadError : public StreamReadError {
 public:
  explicit AttachmentReadError(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// An --auth argument that names no mechanism Quillo knows.
class UnknownAuthMechanism : public Exception {
  using Exception::Exception;
};

// A password or token that cannot be had from the file or command that
// should give it. The text never holds the secret or the command's output.
class SecretSourceError : public Exception {
  using Exception::Exception;
};

// A secret file that cannot be opened or read, or holds no usable first line.
class SecretFileError : public SecretSourceError {
  using SecretSourceError::SecretSourceError;
};

// A secret command that could not run or gave no secret.
class SecretCommandError : public SecretSourceError {
 public:
  enum class Cause {
    kStartFailed,  // Number: the errno of the failed start
    kReadFailed,   // Number: the errno of the failed read of its output
    kExited,       // Number: the non-zero exit status
    kSignalled,    // Number: the signal that ended it
    kNoOutput,     // the first line of its output is empty
    kTooMuchOutput,
    kTimedOut,  // no first line within the time limit
  };
  SecretCommandError(Cause cause, int number, std::string_view message)
      : SecretSourceError(message), cause_(cause), number_(number) {}
  Cause ErrorCause() const { return cause_; }
  int Number() const { return number_; }

 private:
  Cause cause_;
  int number_;
};

// The step of an SMTP session a failure came in: the command whose reply
// was awaited or whose bytes were written, or the wait for the greeting.
enum class SessionStep {
  kNone,       // not in a session: before connecting, or outside the SMTP client
  kConnect,    // the connect and, with implicit TLS, the handshake before the greeting
  kGreeting,   // the wait for the greeting
  kEhlo,       // EHLO or HELO
  kStartTls,   // STARTTLS, its reply and the handshake after it
  kAuth,       // the AUTH exchange
  kReset,      // RSET
  kMail,       // MAIL FROM, and the checks of the envelope before it
  kRcpt,       // RCPT TO
  kData,       // DATA
  kBody,       // the message after DATA's 354
  kEndOfData,  // the "." line and its reply
  kChunk,      // a BDAT chunk and its reply
  kVerify,     // VRFY
  kExpand,     // EXPN
  kQuit,       // QUIT
};

// Base of all network and message failures. Step() is the session step it
// came in, set by the SMTP client as the failure passes out of it.
class MailError : public Exception {
 public:
  using Exception::Exception;
  SessionStep Step() const { return step_; }
  void SetStep(SessionStep step) { step_ = step; }

 private:
  SessionStep step_ = SessionStep::kNone;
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
  ReplyError(int code, std::string_view message) : MailError(message), replyCode_(code) {}
  int ReplyCode() const { return replyCode_; }

 private:
  int replyCode_;
};

// A message larger than the server said it takes (its SIZE limit): nothing
// of the transaction was sent.
class MessageTooLarge : public MailError {
 public:
  MessageTooLarge(uint64_t size, uint64_t limit)
      : MailError(msg::kMessageTooLarge), size_(size), limit_(limit) {}
  uint64_t Size() const { return size_; }
  uint64_t Limit() const { return limit_; }

 private:
  uint64_t size_;
  uint64_t limit_;
};

// --- time limits ---
// Which wait ran out of time.
enum class TimedWait {
  kConnect,  // the TCP connect (each address tried has the whole limit)
  kRead,     // a reply (all its lines) or another read
  kWrite,    // one command or one block of the message
};

// A wait that ran out of its time limit: Wait() says which, Limit() how long
// it was allowed to take, for a reason such as "no reply within 600 s" (zero
// when a transport gave up on a wait that had no limit).
class TimeLimitExceeded : public MailError {
 public:
  TimeLimitExceeded(TimedWait wait, std::chrono::milliseconds limit, std::string_view message)
      : MailError(message), wait_(wait), limit_(limit) {}
  TimedWait Wait() const { return wait_; }
  std::chrono::milliseconds Limit() const { return limit_; }

 private:
  TimedWait wait_;
  std::chrono::milliseconds limit_;
};

// --- line connection ---
// No complete reply (or line) within the read time limit.
class ReadTimeout : public TimeLimitExceeded {
 public:
  explicit ReadTimeout(std::chrono::milliseconds limit)
      : TimeLimitExceeded(TimedWait::kRead, limit, msg::kReadTimeout) {}
};

// A transport that did not take one whole write within the write time limit.
class WriteTimeout : public TimeLimitExceeded {
 public:
  explicit WriteTimeout(std::chrono::milliseconds limit)
      : TimeLimitExceeded(TimedWait::kWrite, limit, msg::kWriteTimeout) {}
};

class MaxLineLengthExceeded : public MailError {
 public:
  MaxLineLengthExceeded() : MailError(msg::kMaxLineLengthExceeded) {}
};

// A reply that goes on past the most lines one reply may have.
class ReplyTooManyLines : public MailError {
 public:
  ReplyTooManyLines() : MailError(msg::kReplyTooManyLines) {}
};

// A line where a reply line was expected that does not start with a reply
// code (three digits: 2-5, 0-5, 0-9) and then a blank, a hyphen or its end.
// Line() is the line as received.
class MalformedReply : public MailError {
 public:
  explicit MalformedReply(std::string line)
      : MailError(msg::kMalformedReply), line_(std::move(line)) {}
  const std::string& Line() const { return line_; }

 private:
  std::string line_;
};

// A reply whose lines together go past the most bytes one reply may have.
class ReplyTooLarge : public MailError {
 public:
  ReplyTooLarge() : MailError(msg::kReplyTooLarge) {}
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

// --- TCP client ---
class AlreadyConnected : public MailError {
 public:
  AlreadyConnected() : MailError(msg::kAlreadyConnected) {}
};

// A connect that did not complete within its time limit.
class ConnectTimeout : public TimeLimitExceeded {
 public:
  explicit ConnectTimeout(std::chrono::milliseconds limit)
      : TimeLimitExceeded(TimedWait::kConnect, limit, msg::kConnectTimeout) {}
};

// A connect with a time limit that failed for a reason other than the limit;
// carries the socket error number like any SocketError.
class ConnectError : public SocketError {
  using SocketError::SocketError;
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

class StackSetSizeExceeded : public StackError {
 public:
  StackSetSizeExceeded() : StackError(msg::kStackSetSizeExceeded) {}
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

// --- SASL ---
// A user name, host or secret holding a byte the mechanism uses as a separator.
class SaslCredentialError : public MailError {
  using MailError::MailError;
};

// A mechanism the user named that the server does not offer; the text says
// which it offers.
class AuthNotOffered : public MailError {
  using MailError::MailError;
};

// An AUTH exchange the server ended without accepting it: the code and lines
// of that reply, as any ReplyError, and Reason(), one line for the user on
// what failed and what the provider wants. Neither holds the secret.
class AuthenticationError : public ReplyError {
 public:
  AuthenticationError(int code, std::string_view message, std::string reason)
      : ReplyError(code, message), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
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
  kTimeout,              // the handshake did not finish within its time limit
  kProtocol,             // a failure after the handshake
  kLibrary,              // the system's OpenSSL library cannot be loaded
};

// A TLS session failure; Failure() says which kind.
class TlsError : public MailError {
 public:
  TlsError(TlsFailure failure, std::string_view message) : MailError(message), failure_(failure) {}
  TlsFailure Failure() const { return failure_; }

 private:
  TlsFailure failure_;
};

// --- STARTTLS and implicit TLS in the SMTP session ---
// Why a session that must be encrypted did not become so, or, in any mode but
// implicit TLS, a greeting that did not come where the port may speak TLS.
// Nothing of AUTH or the mail transaction has been sent when one is raised.
enum class TlsModeFailure {
  kStartTlsNotOffered,   // EHLO listed no STARTTLS, or EHLO failed and HELO was used
  kStartTlsRefused,      // STARTTLS answered with another code than 220 (ReplyCode)
  kDataAfterStartTls,    // bytes already there after the 220 line: replies ahead of TLS
  kTlsRecordAsGreeting,  // a TLS record where the greeting was expected: the port wants TLS
  kNoGreeting,           // no greeting, none within the read limit or a close before it,
                         // where TLS may be spoken
  kNotSecure,            // a command other than EHLO, HELO or STARTTLS before encryption
  kNoTlsWrapper,         // a TLS mode without a way to secure the connection
};

// A session that was to be encrypted and is not; Failure() says why.
class TlsModeError : public MailError {
 public:
  TlsModeError(TlsModeFailure failure, std::string_view message, int replyCode = 0)
      : MailError(message), failure_(failure), replyCode_(replyCode) {}
  TlsModeFailure Failure() const { return failure_; }
  // The code of the refusing reply for kStartTlsRefused; 0 otherwise.
  int ReplyCode() const { return replyCode_; }

 private:
  TlsModeFailure failure_;
  int replyCode_;
};

// --- message composition ---
class EmailParseError : public MailError {
 public:
  EmailParseError() : MailError(msg::kOutsideAddress) {}
};

class MessageError : public MailError {
  using MailError::MailError;
};

// An attachment encoding name the registry does not hold.
class EncoderNotFound : public MessageError {
  using MessageError::MessageError;
};

// A byte count an encoder cannot take.
class UnevenSize : public MailError {
 public:
  UnevenSize() : MailError(msg::kUnevenSize) {}
};

// Text that would add a line of its own to an SMTP command: CR, LF or NUL.
class UnsafeCommandText : public MailError {
 public:
  UnsafeCommandText() : MailError(msg::kLineBreakInCommand) {}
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

// What is wrong with a ready-made message.
enum class RawFault {
  kNoBlankLine,    // the header block does not end with a blank line
  kBadHeaderLine,  // a header line that is neither "Name: value" nor a continuation
  kLineTooLong,    // a line over 998 octets
  kNulByte,        // a NUL byte
};

// A ready-made message that cannot be sent as it is; Line() counts from 1.
class RawMessageError : public MessageError {
 public:
  RawMessageError(RawFault fault, std::size_t line)
      : MessageError(Describe(fault, line)), fault_(fault), line_(line) {}
  RawFault Fault() const { return fault_; }
  std::size_t Line() const { return line_; }

 private:
  static std::string Describe(RawFault fault, std::size_t line) {
    std::string_view pattern = msg::kRawNulByte;
    switch (fault) {
      case RawFault::kNoBlankLine:
        pattern = msg::kRawNoBlankLine;
        break;
      case RawFault::kBadHeaderLine:
        pattern = msg::kRawBadHeaderLine;
        break;
      case RawFault::kLineTooLong:
        pattern = msg::kRawLineTooLong;
        break;
      case RawFault::kNulByte:
        break;
    }
    const std::string number = std::to_string(line);
    std::string text(pattern);
    text.replace(text.find("%s"), 2, number);
    return text;
  }

  RawFault fault_;
  std::size_t line_;
};

// What a message sent unchanged needs of the server.
enum class NeededExtension {
  k8BitMime,  // 8-bit bytes
  kSmtpUtf8,  // non-ASCII header text
};

// The message needs an extension the server does not offer, and converting
// it would change its bytes; thrown before MAIL.
class ExtensionNotOffered : public MailError {
 public:
  explicit ExtensionNotOffered(NeededExtension extension)
      : MailError(extension == NeededExtension::k8BitMime ? msg::kEightBitNotOffered
                                                          : msg::kHeadersNeedSmtpUtf8),
        extension_(extension) {}
  NeededExtension Extension() const { return extension_; }

 private:
  NeededExtension extension_;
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
  kNameWithoutAngles,  // a display name before an address without "<" and ">"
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

// An address needs SMTPUTF8 (it holds non-ASCII text) and the server does not
// offer it; thrown before MAIL FROM is written.
class SmtpUtf8NotOffered : public MailError {
 public:
  SmtpUtf8NotOffered(std::string_view message, std::string_view address)
      : MailError(message), address_(address) {}
  // The address as the message gives it.
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
};

// A reply the session cannot match to a command of its own: an answer to
// the QUIT after a message that is not 221, or one more reply than the
// pipelined envelope asked for. Success is never claimed past one.
// Command() is the command after which it came (as LastCommand shows it, or
// QUIT), ReplyText() the reply on one line.
class RepliesOutOfStep : public MailError {
 public:
  RepliesOutOfStep(std::string_view command, std::string_view reply)
      : MailError(msg::kRepliesOutOfStep), command_(command), reply_(reply) {}
  const std::string& Command() const { return command_; }
  const std::string& ReplyText() const { return reply_; }

 private:
  std::string command_;
  std::string reply_;
};

// A MAIL or RCPT parameter value the envelope cannot carry (an ENVID that is
// not printable ASCII or too long, a NOTIFY that mixes NEVER with others);
// thrown before anything is written.
class EnvelopeParameterError : public MailError {
 public:
  using MailError::MailError;
};

// The envelope asks for delivery status notifications, the server does not
// offer DSN and the client was told to fail then; thrown before MAIL.
class DsnNotOffered : public MailError {
 public:
  DsnNotOffered() : MailError(msg::kDsnRequiredNotOffered) {}
};

}  // namespace quillo
