#include "app/failure.h"

#include <cstring>
#include <new>
#include <utility>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/terminal.h"
#include "net/socket_error_table.h"
#include "net/tcp_connection.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr int kReplyAuthenticationRejected = 535;
// The most of a server's reply a reason repeats.
constexpr std::size_t kMaxReplyShown = 1000;
// The most of a line that is no reply a reason repeats: enough to tell what
// speaks on the port.
constexpr std::size_t kMaxLineShown = 80;

int CodeOfPhase(Phase phase) {
  switch (phase) {
    case Phase::kPreparing:
    case Phase::kConnecting:
    case Phase::kOpening:
      return kFailedBeforeSession;
    case Phase::kInSession:
      return kFailedInSession;
    case Phase::kSent:
      break;
  }
  return kSent;
}

// A rejected authentication has a code of its own; any other refusal that
// of the phase.
int CodeOfReply(const ReplyError& e, int codeOfPhase) {
  return e.ReplyCode() == kReplyAuthenticationRejected ? kAuthenticationRejected : codeOfPhase;
}

std::string SecondsText(TimeLimit limit) {
  return limit ? std::to_string((limit->count() + 999) / 1000) : "?";
}

// Server text as a reason shows it: at most limit bytes, control bytes escaped.
std::string ServerText(std::string text, std::size_t limit) {
  if (text.size() > limit) {
    std::size_t cut = limit;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  return Printable(text);
}

}  // namespace

// The server's reply on one line: its code and its lines' texts.
std::string ReplySummary(const Reply& reply) {
  std::string text = reply.TextCode();
  for (const std::string& line : reply.Text()) {
    if (!line.empty()) text += " " + line;
  }
  return ServerText(std::move(text), kMaxReplyShown);
}

namespace {

// The system's words for a socket error, without the table's closing period.
std::string SocketReason(int number) {
  std::string_view text = TrimRight(SocketErrorText(number));
  if (text.ends_with('.')) text.remove_suffix(1);
  return text.empty() ? "socket error " + std::to_string(number) : std::string(text);
}

// How a reason names the step a failure came in.
enum class StepNaming {
  kGreeting,   // no command yet: the greeting, or the wait for it
  kCommand,    // the command line, as LastCommand shows it
  kEndOfData,  // the message, refused at its end
};

// The steps a reason names other than by their command line; a failure
// from outside the session (kNone) has no command to name either.
constexpr struct {
  SessionStep step;
  StepNaming naming;
} kStepNamings[] = {
    {SessionStep::kNone, StepNaming::kGreeting},
    {SessionStep::kConnect, StepNaming::kGreeting},
    {SessionStep::kGreeting, StepNaming::kGreeting},
    {SessionStep::kEndOfData, StepNaming::kEndOfData},
};

StepNaming NamingOf(SessionStep step) {
  for (const auto& row : kStepNamings) {
    if (row.step == step) return row.naming;
  }
  return StepNaming::kCommand;
}

std::string ReplyReason(const ReplyError& e, const FailureContext& context) {
  const std::string reply = ReplySummary(context.lastReply);
  if (e.ReplyCode() == kReplyAuthenticationRejected) {
    return FormatText(app_text::kAuthenticationRejected, {reply});
  }
  switch (NamingOf(e.Step())) {
    case StepNaming::kGreeting:
      return FormatText(app_text::kGreetingRejected, {reply});
    case StepNaming::kEndOfData:
      return FormatText(app_text::kMessageRejected, {reply});
    case StepNaming::kCommand:
      break;
  }
  if (e.Step() == SessionStep::kRcpt) {
    return FormatText(app_text::kRecipientRejected, {Printable(context.lastCommand), reply});
  }
  return FormatText(app_text::kCommandRejected, {Printable(context.lastCommand), reply});
}

std::string SocketFailureReason(const SocketError& e, const FailureContext& context) {
  const std::string& host = context.host;
  const std::string port = std::to_string(context.port);
  switch (e.Number()) {
    case kWsaHostNotFound:
      return FormatText(app_text::kCannotResolve, {host});
    case kWsaTryAgain:
      return FormatText(app_text::kResolveTemporary, {host});
    case kWsaNoRecovery:
      return FormatText(app_text::kResolveFailed, {host});
    case kWsaNoData:
      return FormatText(app_text::kNoAddressRecord, {host});
    default:
      break;
  }
  const std::string why = SocketReason(e.Number());
  if (context.phase == Phase::kConnecting) {
    return FormatText(app_text::kCannotConnect, {host, port, why});
  }
  return FormatText(app_text::kConnectionLost, {host, port, why});
}

// A library sentence as part of a reason line: no closing period, and a
// lower-case first word unless it is an abbreviation ("TLS").
std::string AsClause(std::string_view sentence) {
  std::string text = Printable(TrimRight(sentence));
  if (text.ends_with('.')) text.pop_back();
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// The session's own words, with what the user can do about a certificate
// the checks refused, or about a port that speaks plain text.
std::string TlsReason(const TlsError& e, const FailureContext& context) {
  const std::string said = AsClause(e.what());
  switch (e.Failure()) {
    case TlsFailure::kUnknownIssuer:
      return FormatText(app_text::kTlsUnknownIssuer, {said});
    case TlsFailure::kHostMismatch:
      return FormatText(app_text::kTlsHostMismatch, {said});
    case TlsFailure::kPlainTextPeer:
      // Before the greeting, that is with TLS from the first byte: the port
      // may be one for STARTTLS. After STARTTLS the server is broken.
      if (e.Step() == SessionStep::kConnect) {
        return FormatText(app_text::kPlainTextTryStartTls, {said});
      }
      break;
    case TlsFailure::kCertificateRejected:
    case TlsFailure::kFingerprintMismatch:
    case TlsFailure::kProtocolVersion:
    case TlsFailure::kSettings:
    case TlsFailure::kLibrary:
      break;
    case TlsFailure::kHandshake:
    case TlsFailure::kTimeout:
    case TlsFailure::kProtocol:
      return FormatText(app_text::kTlsWithServer,
                        {context.host, std::to_string(context.port), said});
  }
  return said;
}

// The session's own words, and for a greeting that did not come where the
// port may speak TLS from the first byte, the option that does.
std::string TlsModeReason(const TlsModeError& e) {
  const std::string said = AsClause(e.what());
  switch (e.Failure()) {
    case TlsModeFailure::kTlsRecordAsGreeting:
      return FormatText(app_text::kTlsRecordTryTls, {said});
    case TlsModeFailure::kNoGreeting:
      return FormatText(app_text::kNoGreetingTryTls, {said});
    case TlsModeFailure::kStartTlsNotOffered:
    case TlsModeFailure::kStartTlsRefused:
    case TlsModeFailure::kDataAfterStartTls:
    case TlsModeFailure::kNotSecure:
    case TlsModeFailure::kNoTlsWrapper:
      break;
  }
  return said;
}

// A connection or time limit that broke: nothing was delivered before the
// end of the message went out, and after it the server may have.
FailureClass BrokenConnection(const FailureContext& context) {
  return context.endOfDataSent ? FailureClass::kUnknownOutcome : FailureClass::kTemporary;
}

// A server that broke the protocol: it answers the same way next time, but
// after the end of the message it may have delivered it all the same.
FailureClass BrokenServer(const FailureContext& context) {
  return context.endOfDataSent ? FailureClass::kUnknownOutcome : FailureClass::kPermanent;
}

// The refusing reply as the session read it; only its code when the
// context holds another.
Reply RefusingReply(int code, const FailureContext& context) {
  if (context.lastReply.NumericCode() == code) return context.lastReply;
  Reply reply;
  reply.SetNumericCode(code);
  return reply;
}

FailureClass ClassOfTls(const TlsError& e, const FailureContext& context) {
  switch (e.Failure()) {
    case TlsFailure::kSettings:
    case TlsFailure::kLibrary:
      return FailureClass::kLocal;
    case TlsFailure::kUnknownIssuer:
    case TlsFailure::kCertificateRejected:
    case TlsFailure::kHostMismatch:
    case TlsFailure::kFingerprintMismatch:
    case TlsFailure::kProtocolVersion:
    case TlsFailure::kPlainTextPeer:
      return FailureClass::kPermanent;
    case TlsFailure::kHandshake:
    case TlsFailure::kTimeout:
    case TlsFailure::kProtocol:
      break;
  }
  return BrokenConnection(context);
}

FailureClass ClassOfTlsMode(const TlsModeError& e, const FailureContext& context) {
  switch (e.Failure()) {
    case TlsModeFailure::kStartTlsRefused:
      return ClassOfReply(RefusingReply(e.ReplyCode(), context), SessionStep::kStartTls);
    case TlsModeFailure::kNoGreeting:
      return BrokenConnection(context);
    case TlsModeFailure::kNotSecure:
    case TlsModeFailure::kNoTlsWrapper:
      return FailureClass::kLocal;
    case TlsModeFailure::kStartTlsNotOffered:
    case TlsModeFailure::kDataAfterStartTls:
    case TlsModeFailure::kTlsRecordAsGreeting:
      break;
  }
  return FailureClass::kPermanent;
}

// The one catch ladder: each kind of failure gives its exit code, its class
// and its reason together; the reason without its class yet.
Outcome Classify(const std::exception_ptr& failure, const FailureContext& context) {
  using enum FailureClass;
  const int code = CodeOfPhase(context.phase);
  const std::string port = std::to_string(context.port);
  const FailureClass broken = BrokenConnection(context);
  const FailureClass garbled = BrokenServer(context);
  try {
    std::rethrow_exception(failure);
  } catch (const LocalNameError& e) {
    return {code, kRecipient, e.what()};
  } catch (const RawEnvelopeError& e) {
    return {code, kMessage, e.what()};
  } catch (const ConfigurationError& e) {
    // The file to mend, not the command line.
    return {code, kLocal, e.what(), LocalCause::kSetup};
  } catch (const UsageError& e) {
    return {code, kLocal, e.what(), LocalCause::kCommandLine};
  } catch (const RawMessageError& e) {
    return {code, kMessage, e.what()};
  } catch (const ExtensionNotOffered& e) {
    // Converting would change the bytes a signature covers.
    return {code, kMessage, e.what()};
  } catch (const OutputError&) {
    return {code, kLocal, std::string(app_text::kOutputFailed)};
  } catch (const FileOpenError& e) {
    // InputFileError words its own reason; the writer's own opening of an
    // attachment names the file and the system's reason too.
    return {code, kLocal, e.what()};
  } catch (const OAuthLoginNeeded& e) {
    return {kFailedBeforeSession, kCredentials, e.what()};
  } catch (const OAuthTokenFailed& e) {
    return {kFailedBeforeSession, kCredentials, e.what()};
  } catch (const SecretSourceError& e) {
    // Its text names the file or the command's status, never the secret.
    return {kFailedBeforeSession, kLocal, AsClause(e.what())};
  } catch (const AuthenticationError& e) {
    // What failed and what the provider wants, with the server's words.
    return {CodeOfReply(e, code),
            ClassOfReply(RefusingReply(e.ReplyCode(), context), SessionStep::kAuth),
            Printable(e.Reason())};
  } catch (const AuthNotOffered& e) {
    return {kFailedInSession, kCredentials,
            FormatText(app_text::kAuthUnavailable, {Printable(e.what())})};
  } catch (const SaslCredentialError& e) {
    return {kFailedInSession, kCredentials, Printable(e.what())};
  } catch (const ReplyError& e) {
    return {CodeOfReply(e, code), ClassOfReply(RefusingReply(e.ReplyCode(), context), e.Step()),
            ReplyReason(e, context)};
  } catch (const DsnNotOffered&) {
    return {code, kPermanent, FormatText(app_text::kDsnNotOffered, {context.host})};
  } catch (const SmtpUtf8NotOffered& e) {
    return {code, kPermanent,
            FormatText(app_text::kSmtpUtf8NotOffered, {Printable(e.Address()), context.host})};
  } catch (const RepliesOutOfStep& e) {
    return {code, garbled,
            FormatText(app_text::kRepliesOutOfStep,
                       {Printable(e.Command()), ServerText(e.ReplyText(), kMaxReplyShown)})};
  } catch (const MessageTooLarge& e) {
    return {code, kMessage,
            FormatText(app_text::kMessageTooLarge,
                       {std::to_string(e.Size()), std::to_string(e.Limit())})};
  } catch (const ConnectTimeout& e) {
    return {code, kTemporary,
            FormatText(app_text::kConnectTimeout, {context.host, port, SecondsText(e.Limit())})};
  } catch (const SocketError& e) {
    // A name without an address is the server's to mend, not the command's.
    return {e.Number() == kWsaNoData ? kFailedInSession : code, broken,
            SocketFailureReason(e, context)};
  } catch (const ConnectionClosedGracefully& e) {
    if (NamingOf(e.Step()) == StepNaming::kGreeting) {
      return {code, broken, std::string(app_text::kClosedBeforeGreeting)};
    }
    return {code, broken, FormatText(app_text::kClosedAfter, {Printable(context.lastCommand)})};
  } catch (const ReadTimeout& e) {
    const std::string seconds = SecondsText(e.Limit());
    if (NamingOf(e.Step()) == StepNaming::kGreeting) {
      return {code, broken, FormatText(app_text::kNoReply, {seconds})};
    }
    return {code, broken,
            FormatText(app_text::kNoReplyTo, {seconds, Printable(context.lastCommand)})};
  } catch (const WriteTimeout& e) {
    return {code, broken, FormatText(app_text::kWriteStalled, {SecondsText(e.Limit())})};
  } catch (const MalformedReply& e) {
    return {code, garbled, FormatText(app_text::kNotAReply, {ServerText(e.Line(), kMaxLineShown)})};
  } catch (const MaxLineLengthExceeded&) {
    return {
        code, garbled,
        FormatText(app_text::kLineTooLong, {std::to_string(TcpConnection::kDefaultMaxLineLength)})};
  } catch (const ReplyTooManyLines&) {
    return {code, garbled, FormatText(app_text::kReplyTooLong, {std::to_string(kMaxReplyLines)})};
  } catch (const ReplyTooLarge&) {
    return {code, garbled,
            FormatText(app_text::kReplyTooLarge, {std::to_string(kMaxReplyBytes >> 20)})};
  } catch (const ClosedSocket&) {
    return {code, broken, FormatText(app_text::kConnectionLost, {context.host, port, "closed"})};
  } catch (const NotConnected&) {
    return {code, broken,
            FormatText(app_text::kConnectionLost, {context.host, port, "not connected"})};
  } catch (const TlsError& e) {
    return {code, ClassOfTls(e, context), TlsReason(e, context)};
  } catch (const TlsModeError& e) {
    return {code, ClassOfTlsMode(e, context), TlsModeReason(e)};
  } catch (const AttachmentReadError& e) {
    return {code, kLocal, FormatText(app_text::kAttachmentReadFailed, {Printable(e.Path())})};
  } catch (const StreamError& e) {
    return {code, kLocal, FormatText(app_text::kBodyReadFailed, {e.what()})};
  } catch (const std::bad_alloc&) {
    return {code, kLocal, std::string(app_text::kOutOfMemory)};
  } catch (const std::exception& e) {
    // The library's own words: a malformed address or message, ...; those
    // come before anything is sent.
    return {code, context.endOfDataSent ? kUnknownOutcome : kLocal, Printable(e.what())};
  } catch (...) {
  }
  return {code, context.endOfDataSent ? kUnknownOutcome : kLocal,
          std::string(app_text::kUnknownFailure)};
}

// Whether the reason itself tells to check for a delivery.
bool ReasonSaysToCheck(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const RepliesOutOfStep&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

std::string ClassedReason(FailureClass failureClass, std::string_view reason) {
  if (failureClass == FailureClass::kUnknownOutcome) {
    return FormatText(app_text::kUnknownOutcomeReason, {reason});
  }
  return FormatText(app_text::kClassedReason, {FailureClassName(failureClass), reason});
}

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kPreparing:
      return "preparing";
    case Phase::kConnecting:
      return "connecting";
    case Phase::kOpening:
      return "opening";
    case Phase::kInSession:
      return "in session";
    case Phase::kSent:
      break;
  }
  return "sent";
}

int SysexitsCode(const Outcome& outcome) {
  return SysexitsCode(outcome.failureClass, outcome.localCause);
}

Outcome DescribeFailure(const std::exception_ptr& failure, const FailureContext& context) {
  Outcome outcome = Classify(failure, context);
  outcome.phase = context.phase;
  if (outcome.failureClass == FailureClass::kUnknownOutcome && !ReasonSaysToCheck(failure)) {
    outcome.reason = FormatText(app_text::kMayHaveBeenDelivered, {outcome.reason});
  }
  outcome.reason = ClassedReason(outcome.failureClass, outcome.reason);
  return outcome;
}

Outcome ShowFailed(std::string_view what, int error) {
  return {kFailedBeforeSession, FailureClass::kLocal,
          ClassedReason(FailureClass::kLocal,
                        FormatText(app_text::kShowFailed, {what, std::strerror(error)})),
          LocalCause::kSetup, Phase::kPreparing};
}

}  // namespace quillo
