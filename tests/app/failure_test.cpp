// The one map from failures to exit codes and reasons: every kind of failure
// the program meets, in each phase where it can come.
#include "app/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_errors.h"
#include "net/socket_error_table.h"
#include "util/errors.h"

namespace quillo {
namespace {

// Hands the lines to Parse as the server would send them. In a multi-line reply every line but the
// last has a dash after its code.
Reply MakeReply(const std::vector<std::string>& lines) {
  Reply reply;
  reply.Parse(lines);
  return reply;
}

// Every case shares host smtp.example.org, port 25, a 600 s reply limit and a 30 s connect limit.
// That is why the expected texts quote "port 25", "600 s" and "30 s". lastCommand is the text a
// reason quotes before "rejected" or after "after"; it is empty where no command went out yet.
FailureContext Context(Phase phase, std::string lastCommand = "", Reply reply = {}) {
  FailureContext context;
  context.phase = phase;
  context.host = "smtp.example.org";
  context.port = 25;
  context.replyLimit = std::chrono::seconds(600);
  context.connectLimit = std::chrono::seconds(30);
  context.lastCommand = std::move(lastCommand);
  context.lastReply = std::move(reply);
  return context;
}

// The end of the message went out before the failure.
FailureContext AfterEndOfData(FailureContext context) {
  // With this flag, a lost connection, a close, a timeout or a garbled reply becomes
  // kUnknownOutcome with the "may have delivered" tail. A 554 refusal still stays kMessage, as the
  // cases near the end show.
  context.endOfDataSent = true;
  return context;
}

// What a reason line of each class begins with.
std::string Prefix(FailureClass failureClass) {
  // kNone falls through to the final return and gives "". The table stores each reason without its
  // prefix, and the loop prepends this one.
  switch (failureClass) {
    case FailureClass::kNone:
      break;
    case FailureClass::kTemporary:
      return "temporary failure: ";
    case FailureClass::kQuota:
      return "quota failure: ";
    case FailureClass::kCredentials:
      return "credentials failure: ";
    case FailureClass::kMessage:
      return "message failure: ";
    case FailureClass::kRecipient:
      return "recipient failure: ";
    case FailureClass::kPermanent:
      return "permanent failure: ";
    case FailureClass::kLocal:
      return "local failure: ";
    case FailureClass::kUnknownOutcome:
      return "unknown outcome: ";
  }
  return "";
}

// code is the exit code from DescribeFailure, not the sysexits value tested later. These cases
// give 1 for most failures before the session, 2 for most inside it and 3 for a 535 refusal of
// credentials.
struct Case {
  const char* name;
  std::exception_ptr failure;
  FailureContext context;
  int code;
  FailureClass failureClass;
  // The reason after its class.
  std::string reason;
};

// Builds E from the arguments without a step, for failures that carry none or whose step does not
// change the wording.
template <class E, class... Args>
std::exception_ptr Make(Args&&... args) {
  return std::make_exception_ptr(E(std::forward<Args>(args)...));
}

// A failure as the SMTP client passes it out: marked with its step.
template <class E, class... Args>
std::exception_ptr MakeAt(SessionStep step, Args&&... args) {
  // The step is set on the local object before it is wrapped, so the stored exception carries it.
  // The step, not lastCommand, chooses the wording: kGreeting reads "the server refused the
  // session", kChunk reads "BDAT 5 LAST rejected".
  E failure(std::forward<Args>(args)...);
  failure.SetStep(step);
  return std::make_exception_ptr(failure);
}

TEST(DescribeFailure, ExitCodeAndReasonOfEveryKind) {
  // Reused by the recipient case. Its reason adds the advice about --allow-partial, and its class
  // is kRecipient rather than kPermanent.
  const Reply rcpt550 = MakeReply({"550 5.1.1 <x@example.org>: Recipient address rejected"});
  const Reply multiLine = MakeReply({"554-5.7.1 first line", "554 5.7.1 second line"});
  // ESC sequences from the server must come out as the four characters \x1b. Otherwise a reason
  // printed to a terminal would change its colours.
  const Reply hostile = MakeReply({"550 bad \x1b[31mred\x1b[0m"});
  // The literal is split so that each hex escape ends where intended. In C++, "\x9B31" would be
  // read as a single escape swallowing the digits. The expected text shows C1 controls escaped in
  // lowercase hex, both as UTF-8 pairs and as lone bytes, while the letter \xC8\x9B and the é and
  // € are kept.
  const Reply c1 =
      MakeReply({"550 \xC2\x9B"
                 "31mred \x9B"
                 "0m \xC8\x9B \x85 \xC3\xA9\xE2\x82\xAC"});
  // Cases run roughly in the order a send meets them: preparing, resolving, connecting, the
  // greeting, the session, TLS, and last what is left after the end of data went out. Where two
  // cases differ in one field only (phase, step, reply code or endOfDataSent), that field is what
  // changes code, class or wording.
  const Case cases[] = {
      {"usage", Make<UsageError>("6 arguments: give USER and PASSWORD both, or neither"),
       Context(Phase::kPreparing), 1, FailureClass::kLocal,
       "6 arguments: give USER and PASSWORD both, or neither"},
      {"body file", Make<InputFileError>(InputFileError::Role::kBody, "body.txt", ENOENT),
       Context(Phase::kPreparing), 1, FailureClass::kLocal,
       "cannot read body file body.txt: No such file or directory"},
      {"attachment not regular", Make<InputFileError>(InputFileError::Role::kAttachment, "fifo", 0),
       Context(Phase::kPreparing), 1, FailureClass::kLocal,
       "cannot read attachment fifo: not a regular file"},
      {"standard input", Make<InputFileError>(InputFileError::Role::kStandardInput, "", EIO),
       Context(Phase::kPreparing), 1, FailureClass::kLocal,
       "cannot read standard input: Input/output error"},
      {"spool", Make<InputFileError>(InputFileError::Role::kSpool, "/tmp", ENOSPC),
       Context(Phase::kPreparing), 1, FailureClass::kLocal,
       "cannot keep standard input in a temporary file in /tmp: No space left on device"},
      {"standard output", Make<OutputError>("x"), Context(Phase::kPreparing), 1,
       FailureClass::kLocal, "cannot write the message to standard output"},
      {"unknown host", Make<SocketError>(kWsaHostNotFound, "x"), Context(Phase::kConnecting), 1,
       FailureClass::kTemporary, "cannot resolve smtp.example.org"},
      {"resolver down for now", Make<SocketError>(kWsaTryAgain, "x"), Context(Phase::kConnecting),
       1, FailureClass::kTemporary,
       "cannot resolve smtp.example.org: the name service failed for now, try again later"},
      {"no address record", Make<SocketError>(kWsaNoData, "x"), Context(Phase::kConnecting), 2,
       FailureClass::kTemporary, "cannot resolve smtp.example.org: the name has no address"},
      {"refused", Make<SocketError>(kWsaConnectionRefused, "x"), Context(Phase::kConnecting), 1,
       FailureClass::kTemporary, "cannot connect to smtp.example.org port 25: Connection refused"},
      {"refused with a limit", Make<ConnectError>(kWsaConnectionRefused, "x"),
       Context(Phase::kConnecting), 1, FailureClass::kTemporary,
       "cannot connect to smtp.example.org port 25: Connection refused"},
      {"connect time-out", Make<ConnectTimeout>(std::chrono::seconds(30)),
       Context(Phase::kConnecting), 1, FailureClass::kTemporary,
       "cannot connect to smtp.example.org port 25: no answer within 30 s"},
      {"reset at the greeting", Make<SocketError>(kWsaConnectionReset, "x"),
       Context(Phase::kOpening), 1, FailureClass::kTemporary,
       "connection to smtp.example.org port 25 lost: Connection reset by peer"},
      {"reset in the session", Make<SocketError>(kWsaConnectionReset, "x"),
       Context(Phase::kInSession, "DATA"), 2, FailureClass::kTemporary,
       "connection to smtp.example.org port 25 lost: Connection reset by peer"},
      {"closed before the greeting", MakeAt<ConnectionClosedGracefully>(SessionStep::kGreeting),
       Context(Phase::kOpening), 1, FailureClass::kTemporary,
       "the server closed the connection before its greeting"},
      {"closed after MAIL", MakeAt<ConnectionClosedGracefully>(SessionStep::kMail),
       Context(Phase::kInSession, "MAIL FROM:<a@x.test>"), 2, FailureClass::kTemporary,
       "the server closed the connection after MAIL FROM:<a@x.test>"},
      {"no greeting", MakeAt<ReadTimeout>(SessionStep::kGreeting, std::chrono::seconds(600)),
       Context(Phase::kOpening), 1, FailureClass::kTemporary, "no reply within 600 s"},
      {"no reply to DATA", MakeAt<ReadTimeout>(SessionStep::kData, std::chrono::seconds(600)),
       Context(Phase::kInSession, "DATA"), 2, FailureClass::kTemporary,
       "no reply within 600 s to DATA"},
      {"write stalled", Make<WriteTimeout>(std::chrono::seconds(600)),
       Context(Phase::kInSession, "DATA"), 2, FailureClass::kTemporary,
       "the server took no data for 600 s"},
      {"long line", Make<MaxLineLengthExceeded>(), Context(Phase::kOpening), 1,
       FailureClass::kPermanent, "the server sent a line longer than 16384 bytes"},
      {"endless reply", Make<ReplyTooManyLines>(), Context(Phase::kInSession, "RSET"), 2,
       FailureClass::kPermanent, "the server sent a reply of more than 1000 lines"},
      {"huge reply", Make<ReplyTooLarge>(), Context(Phase::kInSession, "EHLO x"), 2,
       FailureClass::kPermanent, "the server sent a reply of more than 4 MiB"},
      {"greeting 554", MakeAt<ReplyError>(SessionStep::kGreeting, 554, "x"),
       Context(Phase::kOpening, "", MakeReply({"554 go away"})), 1, FailureClass::kPermanent,
       "the server refused the session: 554 go away"},
      {"HELO refused", MakeAt<ReplyError>(SessionStep::kEhlo, 550, "x"),
       Context(Phase::kOpening, "HELO client", MakeReply({"550 no"})), 1, FailureClass::kPermanent,
       "HELO client rejected: 550 no"},
      {"recipient", MakeAt<ReplyError>(SessionStep::kRcpt, 550, "x"),
       Context(Phase::kInSession, "RCPT TO:<x@example.org>", rcpt550), 2, FailureClass::kRecipient,
       "RCPT TO:<x@example.org> rejected: 550 5.1.1 <x@example.org>: Recipient address rejected; "
       "the message went to nobody: correct or drop the address, or give --allow-partial to send "
       "to the others"},
      {"replies out of step", Make<RepliesOutOfStep>("QUIT", "552 5.3.4 too \x1b big"),
       AfterEndOfData(Context(Phase::kInSession, ".")), 2, FailureClass::kUnknownOutcome,
       "the server's replies are out of step (after QUIT came 552 5.3.4 too \\x1b big): it "
       "answered some command twice, so none of its replies can be trusted; check whether the "
       "message arrived before sending it again"},
      {"multi-line reply", MakeAt<ReplyError>(SessionStep::kData, 554, "x"),
       Context(Phase::kInSession, "DATA", multiLine), 2, FailureClass::kPermanent,
       "DATA rejected: 554 5.7.1 first line 5.7.1 second line"},
      {"end of data", MakeAt<ReplyError>(SessionStep::kEndOfData, 451, "x"),
       Context(Phase::kInSession, ".", MakeReply({"451 try later"})), 2, FailureClass::kTemporary,
       "message rejected at the end of data: 451 try later"},
      {"password", MakeAt<ReplyError>(SessionStep::kAuth, 535, "x"),
       Context(Phase::kInSession, "<password>", MakeReply({"535 5.7.8 bad credentials"})), 3,
       FailureClass::kCredentials, "authentication rejected: 535 5.7.8 bad credentials"},
      {"password command",
       Make<SecretCommandError>(SecretCommandError::Cause::kExited, 3,
                                "The secret command exited with status 3."),
       Context(Phase::kPreparing), 1, FailureClass::kLocal,
       "the secret command exited with status 3"},
      {"mechanism not offered", Make<AuthNotOffered>("server does not offer AUTH PLAIN"),
       Context(Phase::kInSession, "RSET"), 2, FailureClass::kCredentials,
       "server does not offer AUTH PLAIN; the message was not sent: name a mechanism it offers "
       "with --auth, or, where it offers AUTH only over TLS, use --starttls or --tls"},
      {"separator in a field",
       Make<SaslCredentialError>(
           "The user name holds a byte that AUTH XOAUTH2 uses as a separator."),
       Context(Phase::kInSession, "RSET"), 2, FailureClass::kCredentials,
       "The user name holds a byte that AUTH XOAUTH2 uses as a separator."},
      // The reason of a refused AUTH is its own, control bytes shown.
      {"AUTH 534", Make<AuthenticationError>(534, "x", "AUTH LOGIN failed: too weak \x1b"),
       Context(Phase::kInSession, "<password>", MakeReply({"534 5.7.9 app password"})), 2,
       FailureClass::kCredentials, "AUTH LOGIN failed: too weak \\x1b"},
      {"AUTH 535", Make<AuthenticationError>(535, "x", "AUTH XOAUTH2 failed: token"),
       Context(Phase::kInSession, "", MakeReply({"535 5.7.8 no"})), 3, FailureClass::kCredentials,
       "AUTH XOAUTH2 failed: token"},
      {"escape sequences of the server", MakeAt<ReplyError>(SessionStep::kMail, 550, "x"),
       Context(Phase::kInSession, "MAIL FROM:<a@x.test>", hostile), 2, FailureClass::kPermanent,
       "MAIL FROM:<a@x.test> rejected: 550 bad \\x1b[31mred\\x1b[0m"},
      // C1 controls: U+009B in UTF-8 and a lone 0x9b; "\xC8\x9B" is a letter.
      {"C1 controls of the server", MakeAt<ReplyError>(SessionStep::kMail, 550, "x"),
       Context(Phase::kInSession, "MAIL FROM:<a@x.test>", c1), 2, FailureClass::kPermanent,
       "MAIL FROM:<a@x.test> rejected: 550 \\xc2\\x9b31mred \\x9b0m \xC8\x9B \\x85 "
       "\xC3\xA9\xE2\x82\xAC"},
      {"no reply but another protocol", Make<MalformedReply>("+OK POP3 ready \x1b[2J"),
       Context(Phase::kOpening), 1, FailureClass::kPermanent,
       "the server sent \"+OK POP3 ready \\x1b[2J\", which is not an SMTP reply (a reply starts "
       "with a three-digit code): check HOST and its port"},
      {"a long line that is no reply is cut", Make<MalformedReply>(std::string(200, 'z')),
       Context(Phase::kInSession, "DATA"), 2, FailureClass::kPermanent,
       "the server sent \"" + std::string(80, 'z') +
           "...\", which is not an SMTP reply (a reply starts with a three-digit code): check "
           "HOST and its port"},
      {"stream", Make<StreamError>("Stream read error"), Context(Phase::kInSession, "DATA"), 2,
       FailureClass::kLocal, "reading the body or an attachment failed: Stream read error"},
      {"address needs SMTPUTF8", Make<SmtpUtf8NotOffered>("x", "j\xC3\xB6rg\x1b@example.org"),
       Context(Phase::kInSession, "EHLO x"), 2, FailureClass::kPermanent,
       "the address \"j\xC3\xB6rg\\x1b@example.org\" holds non-ASCII text, which needs SMTPUTF8, "
       "and smtp.example.org does not offer it"},
      {"library text", Make<MessageError>("Invalid Encoding."), Context(Phase::kPreparing), 1,
       FailureClass::kLocal, "Invalid Encoding."},
      {"unknown issuer",
       Make<TlsError>(TlsFailure::kUnknownIssuer,
                      "The server's certificate was not accepted: self-signed certificate."),
       Context(Phase::kOpening, "STARTTLS"), 1, FailureClass::kPermanent,
       "the server's certificate was not accepted: self-signed certificate (unknown issuer); for "
       "a server with a private CA give its certificate with --ca-file, or pin the certificate "
       "with --fingerprint"},
      {"host name mismatch",
       Make<TlsError>(TlsFailure::kHostMismatch,
                      "The server's certificate is not valid for \"mx\" (host name mismatch)."),
       Context(Phase::kOpening), 1, FailureClass::kPermanent,
       "the server's certificate is not valid for \"mx\" (host name mismatch); check HOST: it must "
       "be a name or address the certificate names"},
      {"expired",
       Make<TlsError>(TlsFailure::kCertificateRejected,
                      "The server's certificate was not accepted: certificate has expired."),
       Context(Phase::kOpening), 1, FailureClass::kPermanent,
       "the server's certificate was not accepted: certificate has expired"},
      {"TLS text keeps its abbreviation",
       Make<TlsError>(TlsFailure::kHandshake, "TLS handshake failed: bad record mac."),
       Context(Phase::kOpening), 1, FailureClass::kTemporary,
       "TLS with smtp.example.org port 25: TLS handshake failed: bad record mac"},
      {"TLS failure inside the session", Make<TlsError>(TlsFailure::kProtocol, "TLS error: x."),
       Context(Phase::kInSession, "DATA"), 2, FailureClass::kTemporary,
       "TLS with smtp.example.org port 25: TLS error: x"},
      {"STARTTLS not offered",
       Make<TlsModeError>(TlsModeFailure::kStartTlsNotOffered,
                          "The server did not offer STARTTLS; nothing more is sent."),
       Context(Phase::kOpening, "EHLO x"), 1, FailureClass::kPermanent,
       "the server did not offer STARTTLS; nothing more is sent"},
      {"STARTTLS refused",
       Make<TlsModeError>(TlsModeFailure::kStartTlsRefused, "The server refused STARTTLS (454).",
                          454),
       Context(Phase::kOpening, "STARTTLS", MakeReply({"454 not now"})), 1,
       FailureClass::kTemporary, "the server refused STARTTLS (454)"},
      // The step, not the command's text, picks the wording; a chunk's
      // refusal names its BDAT line, the end of data names the message.
      {"last chunk", MakeAt<ReplyError>(SessionStep::kChunk, 554, "x"),
       Context(Phase::kInSession, "BDAT 5 LAST", MakeReply({"554 no"})), 2,
       FailureClass::kPermanent, "BDAT 5 LAST rejected: 554 no"},
      {"no reply to the end of data",
       MakeAt<ReadTimeout>(SessionStep::kEndOfData, std::chrono::seconds(600)),
       AfterEndOfData(Context(Phase::kInSession, ".")), 2, FailureClass::kUnknownOutcome,
       "no reply within 600 s to .; the server may have delivered the message: check whether it "
       "arrived before sending it again"},
      {"closed at the greeting after TLS from the first byte",
       MakeAt<ConnectionClosedGracefully>(SessionStep::kGreeting), Context(Phase::kOpening), 1,
       FailureClass::kTemporary, "the server closed the connection before its greeting"},
      // The library states the fact; the option to try is the program's.
      {"TLS record as greeting",
       MakeAt<TlsModeError>(SessionStep::kGreeting, TlsModeFailure::kTlsRecordAsGreeting,
                            msg::kTlsRecordAsGreeting),
       Context(Phase::kOpening), 1, FailureClass::kPermanent,
       "the server answered with TLS where the SMTP greeting was expected (the port speaks TLS "
       "from the first byte): try --tls"},
      {"no greeting where TLS may be spoken",
       MakeAt<TlsModeError>(SessionStep::kGreeting, TlsModeFailure::kNoGreeting,
                            msg::kNoGreetingInTime),
       Context(Phase::kOpening), 1, FailureClass::kTemporary,
       "no SMTP greeting arrived within the time limit; if the port speaks TLS from the first "
       "byte (as port 465 does), try --tls"},
      {"closed before the greeting where TLS may be spoken",
       MakeAt<TlsModeError>(SessionStep::kGreeting, TlsModeFailure::kNoGreeting,
                            msg::kClosedBeforeSmtpGreeting),
       Context(Phase::kOpening), 1, FailureClass::kTemporary,
       "the server closed the connection before its SMTP greeting; if the port speaks TLS from "
       "the first byte (as port 465 does), try --tls"},
      {"plain text instead of TLS from the first byte",
       MakeAt<TlsError>(SessionStep::kConnect, TlsFailure::kPlainTextPeer,
                        "The server answered in plain text where TLS was expected: \"220 mx\""),
       Context(Phase::kOpening), 1, FailureClass::kPermanent,
       "the server answered in plain text where TLS was expected: \"220 mx\"; if the server "
       "offers STARTTLS on this port, try --starttls"},
      {"plain text after STARTTLS",
       MakeAt<TlsError>(SessionStep::kStartTls, TlsFailure::kPlainTextPeer,
                        "The server answered in plain text where TLS was expected: \"220 mx\""),
       Context(Phase::kOpening, "STARTTLS"), 1, FailureClass::kPermanent,
       "the server answered in plain text where TLS was expected: \"220 mx\""},
      {"memory", std::make_exception_ptr(std::bad_alloc()), Context(Phase::kInSession), 2,
       FailureClass::kLocal, "out of memory"},
      {"anything", std::make_exception_ptr(42), Context(Phase::kPreparing), 1, FailureClass::kLocal,
       "unexpected failure"},
      // After the end of the message went out only a refusal is certain.
      {"reset after the end of data", Make<SocketError>(kWsaConnectionReset, "x"),
       AfterEndOfData(Context(Phase::kInSession, ".")), 2, FailureClass::kUnknownOutcome,
       "connection to smtp.example.org port 25 lost: Connection reset by peer; the server may "
       "have delivered the message: check whether it arrived before sending it again"},
      {"closed after the last chunk", MakeAt<ConnectionClosedGracefully>(SessionStep::kChunk),
       AfterEndOfData(Context(Phase::kInSession, "BDAT 5 LAST")), 2, FailureClass::kUnknownOutcome,
       "the server closed the connection after BDAT 5 LAST; the server may have delivered the "
       "message: check whether it arrived before sending it again"},
      {"garbled reply to the end of data", Make<MalformedReply>("hello"),
       AfterEndOfData(Context(Phase::kInSession, ".")), 2, FailureClass::kUnknownOutcome,
       "the server sent \"hello\", which is not an SMTP reply (a reply starts with a three-digit "
       "code): check HOST and its port; the server may have delivered the message: check whether "
       "it arrived before sending it again"},
      {"refused at the end of data", MakeAt<ReplyError>(SessionStep::kEndOfData, 554, "x"),
       AfterEndOfData(Context(Phase::kInSession, ".", MakeReply({"554 5.6.0 bad content"}))), 2,
       FailureClass::kMessage, "message rejected at the end of data: 554 5.6.0 bad content"},
      {"unreadable CA file",
       Make<TlsError>(TlsFailure::kSettings, "The CA file \"ca.pem\" cannot be read."),
       Context(Phase::kPreparing), 1, FailureClass::kLocal,
       "the CA file \"ca.pem\" cannot be read"},
      {"STARTTLS refused for good",
       Make<TlsModeError>(TlsModeFailure::kStartTlsRefused, "The server refused STARTTLS (554).",
                          554),
       Context(Phase::kOpening, "STARTTLS", MakeReply({"554 5.7.0 no"})), 1,
       FailureClass::kPermanent, "the server refused STARTTLS (554)"},
      {"throttled", MakeAt<ReplyError>(SessionStep::kGreeting, 421, "x"),
       Context(Phase::kOpening, "", MakeReply({"421 4.7.0 Try again later"})), 1,
       FailureClass::kTemporary, "the server refused the session: 421 4.7.0 Try again later"},
  };
  // SCOPED_TRACE puts the case name on every failed expectation. Classes are compared by name so
  // that a mismatch prints words rather than enum numbers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = DescribeFailure(c.failure, c.context);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(FailureClassName(outcome.failureClass), FailureClassName(c.failureClass));
    EXPECT_EQ(outcome.reason, Prefix(c.failureClass) + c.reason);
  }
}

TEST(DescribeFailure, AHugeReplyIsCutAtACharacterBoundary) {
  // The ü is two bytes, so a cut by byte count alone could fall between them. The reason must end
  // "x...": cut before the ü, all 5000 y dropped, and under 1100 bytes in all.
  const std::string text = std::string(995, 'x') + "ü" + std::string(5000, 'y');
  const Outcome outcome =
      DescribeFailure(MakeAt<ReplyError>(SessionStep::kData, 550, "x"),
                      Context(Phase::kInSession, "DATA", MakeReply({"550 " + text})));
  EXPECT_LT(outcome.reason.size(), 1100u);
  EXPECT_TRUE(outcome.reason.ends_with("x...")) << outcome.reason.substr(outcome.reason.size() - 8);
}

// These are the sysexits values: 75 temp failure, 77 no permission, 65 data error, 67 no user, 69
// unavailable, 64 usage, 78 config. kLocal alone splits by LocalCause, between a command-line
// mistake and everything else local.
TEST(SysexitsCode, OfEveryClass) {
  const struct {
    FailureClass failureClass;
    LocalCause cause;
    int code;
  } cases[] = {
      {FailureClass::kNone, LocalCause::kSetup, 0},
      {FailureClass::kTemporary, LocalCause::kSetup, 75},
      {FailureClass::kQuota, LocalCause::kSetup, 75},
      {FailureClass::kUnknownOutcome, LocalCause::kSetup, 75},
      {FailureClass::kCredentials, LocalCause::kSetup, 77},
      {FailureClass::kMessage, LocalCause::kSetup, 65},
      {FailureClass::kRecipient, LocalCause::kSetup, 67},
      {FailureClass::kPermanent, LocalCause::kSetup, 69},
      {FailureClass::kLocal, LocalCause::kCommandLine, 64},
      {FailureClass::kLocal, LocalCause::kSetup, 78},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FailureClassName(c.failureClass)));
    EXPECT_EQ(SysexitsCode(c.failureClass, c.cause), c.code);
  }
  // The command line and a file differ by the failure's kind.
  const Outcome usage = DescribeFailure(Make<UsageError>("x"), Context(Phase::kPreparing));
  const Outcome file = DescribeFailure(
      Make<InputFileError>(InputFileError::Role::kBody, "b", ENOENT), Context(Phase::kPreparing));
  EXPECT_EQ(SysexitsCode(usage), 64);
  EXPECT_EQ(SysexitsCode(file), 78);
}

// An enhanced code counts only if it opens the text right after the reply code and its first digit
// matches the reply's class. It must have exactly three parts, with at most three digits in each
// of the last two. So 5.7.139 is taken and 5.1234.1 is not.
TEST(EnhancedCodeOf, OnlyAtTheStartAndOfTheReplysOwnKind) {
  const struct {
    std::string line;
    std::string enhanced;  // "": none
  } cases[] = {
      {"550 5.1.1 no such user", "5.1.1"},
      {"535 5.7.139 Authentication unsuccessful", "5.7.139"},
      {"554 5.2.0", "5.2.0"},
      {"421 4.7.0 Try again later", "4.7.0"},
      {"421 5.7.0 kind differs from the code", ""},
      {"550 no enhanced code 5.1.1", ""},
      {"550 5.1.1.2 too many parts", ""},
      {"550 5.1 two parts", ""},
      {"550 5.1234.1 four digits", ""},
      {"550 5.x.1 a letter", ""},
      {"550", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<EnhancedCode> code = EnhancedCodeOf(MakeReply({c.line}));
    // A missing code compares as "", the marker the table uses for none.
    EXPECT_EQ(code ? code->Text() : "", c.enhanced);
  }
  // 5.7.3 is a credentials code; 5.7.30 is one of its own, 5.7.31 no such.
  EXPECT_EQ(ClassOfReply(MakeReply({"550 5.7.31 policy"}), SessionStep::kMail),
            FailureClass::kPermanent);
  EXPECT_EQ(ClassOfReply(MakeReply({"550 5.7.3 no"}), SessionStep::kMail),
            FailureClass::kCredentials);
}

// The contents of the string literals of C++ source, comments and character
// literals skipped; escapes stay as written.
std::vector<std::string> StringLiterals(std::string_view source) {
  // Walks the source once. i jumps past each comment or literal, and any find that runs off the
  // end sets i to npos, which stops the loop.
  std::vector<std::string> literals;
  std::size_t i = 0;
  while (i < source.size()) {
    const std::string_view rest = source.substr(i);
    // Skipping comments keeps quoted text in a comment from being scanned as a literal.
    if (rest.starts_with("//")) {
      i = source.find('\n', i);
    } else if (rest.starts_with("/*")) {
      i = source.find("*/", i + 2);
      if (i != std::string_view::npos) i += 2;
    } else if (rest.starts_with("R\"")) {
      const std::size_t open = source.find('(', i);
      const std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = source.find(close, open);
      literals.emplace_back(source.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (source[i] == '"' || source[i] == '\'') {
      const char quote = source[i];
      std::string text;
      for (++i; i < source.size() && source[i] != quote; ++i) {
        // A backslash is copied together with the next character, so an escaped quote does not end
        // the literal. Escapes therefore stay as written.
        if (source[i] == '\\') text += source[i++];
        text += source[i];
      }
      // Character literals are scanned the same way but dropped. That way '"' does not open a
      // string. The ++i below steps past the closing quote.
      if (quote == '"') literals.push_back(std::move(text));
      ++i;
    } else {
      ++i;
    }
    if (i == std::string_view::npos) break;
  }
  return literals;
}

// The library states facts; only the program knows its options. Every text
// of every layer below the program, its message table included, is free of
// a command-line option such as "--tls".
TEST(LibraryTexts, NoneNamesACommandLineOption) {
  // Without the source root the test fails rather than passing with nothing scanned.
  const char* root = std::getenv("QUILLO_TEST_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  // Matches -- then a lowercase letter at the start or after a character that is not a letter,
  // digit or hyphen. So "use --tls" matches, while "a--b" and "x---y" do not.
  const std::regex option("(^|[^A-Za-z0-9-])--[a-z]");
  std::size_t literals = 0;
  bool sawTable = false;
  for (const auto& layer :
       std::filesystem::directory_iterator(std::filesystem::path(root) / "src")) {
    // Only directories directly under src, other than app, are scanned. Loose files in src itself
    // are skipped.
    if (!layer.is_directory() || layer.path().filename() == "app") continue;
    for (const auto& file : std::filesystem::recursive_directory_iterator(layer.path())) {
      const std::string extension = file.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      // Binary mode reads the bytes unchanged, so the scanner sees the source exactly as written.
      std::ifstream in(file.path(), std::ios::binary);
      std::ostringstream source;
      source << in.rdbuf();
      for (const std::string& text : StringLiterals(source.str())) {
        ++literals;
        // This text is expected from the message table. Finding it, together with the count of
        // over 100 literals, shows the scan reached the real sources.
        sawTable = sawTable || text == "Connection Closed Gracefully.";
        EXPECT_FALSE(std::regex_search(text, option)) << file.path() << ": \"" << text << "\"";
      }
    }
  }
  // Not a vacuous pass: the sources were found and read.
  EXPECT_TRUE(sawTable);
  EXPECT_GT(literals, 100u);
}

TEST(LibraryTexts, TheScanSeesWhatALiteralHolds) {
  // The input mixes a line comment, a block comment, a character literal holding a quote, an
  // ordinary string with escaped quotes and a raw string. Only the last two may come out, with the
  // escapes as written. The expected "--tls" shows the scan would catch an option inside escaped
  // quotes.
  const std::vector<std::string> found = StringLiterals(
      "// \"--in comment\"\n/* \"--too\" */ f('\"', \"a \\\"--tls\\\" b\", R\"x(--raw)x\");");
  EXPECT_EQ(found, (std::vector<std::string>{"a \\\"--tls\\\" b", "--raw"}));
}

}  // namespace
}  // namespace quillo
