// The one map from a failure of the program to its exit code, its class and
// the reason it gives on standard error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "app/failure_class.h"
#include "net/reply.h"
#include "util/time_limit.h"

namespace quillo {

// Result codes, also the process exit codes.
inline constexpr int kSent = 0;
inline constexpr int kFailedBeforeSession = 1;
inline constexpr int kFailedInSession = 2;
inline constexpr int kAuthenticationRejected = 3;

// How far a run had come when it failed.
enum class Phase {
  kPreparing,   // command line, addresses, files: nothing connected yet
  kConnecting,  // resolving the name and the TCP connect
  kOpening,     // greeting and EHLO/HELO over a connection that stands
  kInSession,   // the session is open: authentication and the transaction
  kSent,        // the message was accepted; only QUIT was left
};

// What the reason may tell of the run.
struct FailureContext {
  Phase phase = Phase::kPreparing;
  std::string host;
  uint16_t port = 0;
  TimeLimit replyLimit = kNoTimeLimit;
  TimeLimit connectLimit = kNoTimeLimit;
  // The SMTP client's LastCommand and LastReply when the failure came: what
  // the reason quotes; the failure's Step() decides how.
  std::string lastCommand;
  Reply lastReply;
  // The end of the message went out (SmtpClient::EndOfDataSent): a broken
  // connection from then on leaves the outcome unknown.
  bool endOfDataSent = false;
};

// An exit code and, for a failure, its class and the reason: one line
// without the "quillo: " prefix and without a line end, which begins with
// the class ("temporary failure: ", "unknown outcome: ").
struct Outcome {
  int code = kSent;
  FailureClass failureClass = FailureClass::kNone;
  std::string reason;
  // For kLocal: the command line, or what it names.
  LocalCause localCause = LocalCause::kSetup;
  // How far the run had come.
  Phase phase = Phase::kSent;
};

// "preparing", "connecting", "opening", "in session", "sent".
std::string_view PhaseName(Phase phase);

// The exit code of the sysexits scheme for an outcome.
int SysexitsCode(const Outcome& outcome);

// reason as a reason line of its class: "temporary failure: 421 ...".
std::string ClassedReason(FailureClass failureClass, std::string_view reason);

// The class follows the failure's type and fields: a refusal as
// ClassOfReply says for its reply and step; a broken connection or time
// limit kTemporary before the end of the message went out and
// kUnknownOutcome after; the command line, files and settings kLocal.
// The exit code follows the phase (1 up to an open session, 2 in it), except
// that a host without an address record gives 2, a rejected authentication
// (535) gives 3, a password or token that cannot be read gives 1, and a
// mechanism the server does not offer, or a credential it cannot carry, 2.
// The reason names what failed with the server's own reply where there is
// one, control bytes shown as "\xNN". Decides on exception types and their
// fields (the session step included) only, never on their texts; the hints
// that name an option are the program's, added to the library's words.
Outcome DescribeFailure(const std::exception_ptr& failure, const FailureContext& context);

// The server's reply on one line for the user: its code and its lines'
// texts, cut after 1000 bytes, control bytes shown as "\xNN".
std::string ReplySummary(const Reply& reply);

}  // namespace quillo
