// What a caller can do about a failure: its class, the class's name, the
// sysexits code it maps to, and the one table that classifies the server's
// refusals.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/reply.h"
#include "util/errors.h"

namespace quillo {

// The classes of failure, each a different thing for the caller to do.
enum class FailureClass {
  kNone,            // no failure: the message was sent
  kTemporary,       // another try within minutes may succeed
  kQuota,           // a sending limit: another try succeeds, but not within minutes
  kCredentials,     // the server wants other credentials or another way to log in
  kMessage,         // the message itself was refused: its size, content or headers
  kRecipient,       // a recipient's address was refused
  kPermanent,       // any other refusal: another try gets the same answer
  kLocal,           // the command line, a file, the configuration, this machine
  kUnknownOutcome,  // the connection or a time limit broke after the end of the
                    // message went out and before its reply: it may have been delivered
};

// For kLocal: what is to mend, which picks the sysexits code.
enum class LocalCause {
  kCommandLine,  // an option or argument (EX_USAGE)
  kSetup,        // a file, a secret source, a setting, the machine (EX_CONFIG)
};

// "none", "temporary", "quota", "credentials", "message", "recipient",
// "permanent", "local", "unknown outcome".
std::string_view FailureClassName(FailureClass failureClass);

// The sysexits code of a class: 0, EX_TEMPFAIL (75) for temporary, quota and
// unknown outcome, EX_NOPERM (77), EX_DATAERR (65), EX_NOUSER (67),
// EX_UNAVAILABLE (69), and for local EX_USAGE (64) or EX_CONFIG (78) as
// cause says.
int SysexitsCode(FailureClass failureClass, LocalCause cause = LocalCause::kSetup);

// An enhanced status code ("5.1.1") split into its three numbers.
struct EnhancedCode {
  int kind = 0;
  int subject = 0;
  int detail = 0;
  std::string Text() const;
};

// The enhanced status code that opens the reply's first line, when there is
// one of the reply code's own kind (a 4xx reply's "4.x.x").
std::optional<EnhancedCode> EnhancedCodeOf(const Reply& reply);

// Which steps of the session a row of the table covers.
enum class StepScope {
  kAnyStep,
  kAuthStep,       // the AUTH exchange
  kRecipientStep,  // RCPT TO
  kEndStep,        // the end of the message: "." or a BDAT chunk
};

// One row of the table: a reply matches when its code, its enhanced code
// and its step fit, and its text holds providerText (case-insensitive).
// Codes are patterns such as "550", "5xx", "5.1.x"; an empty one fits any.
struct ReplyClassRow {
  std::string_view code;
  std::string_view enhanced;
  StepScope steps;
  // A provider's documented wording where its codes alone are too general.
  std::string_view providerText;
  FailureClass failureClass;
  // What the row is for, as the README's table says it.
  std::string_view meaning;
};

// The table, first fit wins: provider rows and enhanced codes before the
// basic codes they refine.
std::span<const ReplyClassRow> ReplyClassTable();

// The class of a refusal: the first row of the table that fits the reply
// given in step; kPermanent for a reply no row fits.
FailureClass ClassOfReply(const Reply& reply, SessionStep step);

}  // namespace quillo
