/*
 * Sorts a server's refusing SMTP reply into a FailureClass by walking an ordered table of rows,
 * where the first row that fits wins and kPermanent is the fallback. ClassOfReply parses the
 * enhanced status code once from the reply's first text line and renders it as text. Each row is
 * then tried against the reply's three-character code, that enhanced text, the session step and an
 * optional case-insensitive phrase. Because the first fit wins, provider-specific rows must stay
 * ahead of the generic code rows. The same file also names each class and maps it to a sysexits
 * exit code.
 */
#include "app/failure_class.h"

#include <sysexits.h>

#include <string>

#include "util/strings.h"

namespace quillo {
namespace {

using enum FailureClass;
using enum StepScope;

// The classification of the server's refusals, as README.md shows it.
constexpr ReplyClassRow kReplyClasses[] = {
    // Providers whose codes alone say too little.
    {"550", "5.4.5", kAnyStep, "", kQuota, "Gmail: daily sending quota exceeded"},
    {"554", "5.2.0", kAnyStep, "SubmissionQuotaExceeded", kQuota,
     "Microsoft 365: submission quota exceeded"},
    {"550", "5.7.1", kAnyStep, "exceeded your daily sending limit", kQuota,
     "iCloud: daily sending limit exceeded"},
    {"454", "", kAnyStep, "daily message quota exceeded", kQuota,
     "Amazon SES: daily sending quota exceeded"},
    // Not now: another connection may succeed.
    {"432", "4.7.12", kAuthStep, "", kCredentials, "a password change is needed"},
    {"4xx", "", kAnyStep, "", kTemporary,
     "not now: 421, 450, 451, 452, 454 (Amazon SES throttling), 432 (Microsoft: too many "
     "connections), any other 4xx"},
    // Credentials.
    {"5xx", "5.7.139", kAnyStep, "", kCredentials, "Microsoft: authentication unsuccessful"},
    {"5xx", "5.7.30", kAnyStep, "", kCredentials, "basic authentication switched off"},
    {"5xx", "5.7.3", kAnyStep, "", kCredentials, "Microsoft: authentication unsuccessful"},
    {"5xx", "5.7.57", kAnyStep, "", kCredentials, "Microsoft: client not authenticated"},
    {"530", "5.7.0", kAuthStep, "", kCredentials, "authentication required"},
    {"534", "", kAnyStep, "", kCredentials, "mechanism too weak (an app password is wanted)"},
    {"535", "", kAnyStep, "", kCredentials, "credentials rejected"},
    {"538", "", kAnyStep, "", kCredentials, "this mechanism only over an encrypted connection"},
    // The message.
    {"5xx", "5.6.x", kAnyStep, "", kMessage, "the content: headers, encoding, conversion"},
    {"550", "5.7.1", kEndStep, "", kMessage,
     "refused at its end by policy: missing or bad headers"},
    {"552", "", kAnyStep, "", kMessage, "too large for the server"},
    {"555", "", kAnyStep, "", kMessage, "a parameter of MAIL or RCPT refused"},
    // A recipient: only at RCPT, where a policy refusal (5.7.x, such as
    // relaying denied) is not the address's fault.
    {"5xx", "5.7.x", kRecipientStep, "", kPermanent, "policy: relaying denied and the like"},
    {"5xx", "5.1.x", kRecipientStep, "", kRecipient, "the address"},
    {"550", "", kRecipientStep, "", kRecipient, "no such mailbox"},
    {"551", "", kRecipientStep, "", kRecipient, "user not local"},
    {"553", "", kRecipientStep, "", kRecipient, "mailbox name not allowed"},
    // Anything else.
    {"5xx", "", kAnyStep, "", kPermanent, "any other refusal"},
};

// kEndStep covers two steps, kEndOfData and kChunk, so a refusal at either one falls under the
// end-of-message rows.
bool StepFits(StepScope scope, SessionStep step) {
  switch (scope) {
    case kAnyStep:
      return true;
    case kAuthStep:
      return step == SessionStep::kAuth;
    case kRecipientStep:
      return step == SessionStep::kRcpt;
    case kEndStep:
      return step == SessionStep::kEndOfData || step == SessionStep::kChunk;
  }
  // Reached only for a StepScope value outside the listed enumerators.
  return false;
}

// A pattern of dot-separated parts ("5.1.x") against a value's parts; 'x'
// in a part's place fits any digits there.
bool PartsFit(std::string_view pattern, std::string_view value, char separator) {
  // Walks both strings one part at a time; for example, "5.1.x" against "5.1.10" fits, but "5.7.3"
  // against "5.7.30" does not, because '3' is not "30".
  while (true) {
    const std::size_t p = pattern.find(separator);
    const std::size_t v = value.find(separator);
    const std::string_view part = pattern.substr(0, p);
    const std::string_view actual = value.substr(0, v);
    if (part != "x" && part != actual) return false;
    // Both strings must run out of parts together, so a pattern "5.7" never fits the value
    // "5.7.1".
    if (p == std::string_view::npos || v == std::string_view::npos) {
      return p == std::string_view::npos && v == std::string_view::npos;
    }
    pattern.remove_prefix(p + 1);
    value.remove_prefix(v + 1);
  }
}

// A reply code pattern: three characters, each a digit or 'x'.
bool CodeFits(std::string_view pattern, std::string_view code) {
  // An empty pattern fits any code, including an empty one.
  if (pattern.empty()) return true;
  // Lengths must match first, so "5xx" is checked against "550" position by position and never
  // against a longer code.
  if (pattern.size() != code.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != 'x' && pattern[i] != code[i]) return false;
  }
  return true;
}

// An empty phrase fits every reply; otherwise both sides are upper-cased, so the match ignores
// ASCII case, and any single line may hold the phrase.
bool TextHolds(const Reply& reply, std::string_view wanted) {
  if (wanted.empty()) return true;
  const std::string needle = UpperAscii(wanted);
  for (const std::string& line : reply.Text()) {
    if (UpperAscii(line).find(needle) != std::string::npos) return true;
  }
  return false;
}

// The digits at the start of text, at most three; empty when none.
std::string_view Digits(std::string_view text) {
  // The cap of three means "1234" yields "123", which EnhancedCodeOf then rejects because a digit,
  // not '.' or ' ', follows.
  std::size_t n = 0;
  while (n < text.size() && n < 3 && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

// Takes at most three digits from Digits, so the value stays below 1000.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string_view FailureClassName(FailureClass failureClass) {
  switch (failureClass) {
    case kNone:
      return "none";
    case kTemporary:
      return "temporary";
    case kQuota:
      return "quota";
    case kCredentials:
      return "credentials";
    case kMessage:
      return "message";
    case kRecipient:
      return "recipient";
    case kPermanent:
      return "permanent";
    case kLocal:
      return "local";
    case kUnknownOutcome:
      return "unknown outcome";
  }
  // Returned only for a value outside the enumerators.
  return "unknown outcome";
}

int SysexitsCode(FailureClass failureClass, LocalCause cause) {
  switch (failureClass) {
    case kNone:
      return EX_OK;
    case kTemporary:
    case kQuota:
    case kUnknownOutcome:
      return EX_TEMPFAIL;
    case kCredentials:
      return EX_NOPERM;
    case kMessage:
      return EX_DATAERR;
    case kRecipient:
      return EX_NOUSER;
    case kPermanent:
      return EX_UNAVAILABLE;
    case kLocal:
      return cause == LocalCause::kCommandLine ? EX_USAGE : EX_CONFIG;
  }
  // Returned only for a FailureClass value outside the enumerators.
  return EX_SOFTWARE;
}

std::string EnhancedCode::Text() const {
  // No zero padding, so an enhanced code written "5.7.030" becomes "5.7.30" and matches the rows
  // for 5.7.30.
  return std::to_string(kind) + "." + std::to_string(subject) + "." + std::to_string(detail);
}

// For example, "5.7.139 Authentication unsuccessful" under code "535" parses to kind 5, subject 7,
// detail 139; the kind must equal the reply code's first digit.
std::optional<EnhancedCode> EnhancedCodeOf(const Reply& reply) {
  if (reply.Text().empty() || reply.TextCode().empty()) return std::nullopt;
  std::string_view text = reply.Text().front();
  // "4.7.0", with subject and detail of one to three digits.
  if (text.size() < 5 || text[0] != reply.TextCode()[0] || text[1] != '.') return std::nullopt;
  EnhancedCode code;
  code.kind = text[0] - '0';
  text.remove_prefix(2);
  const std::string_view subject = Digits(text);
  // Rejects a subject with nothing after it, or one followed by anything but '.'.
  if (subject.empty() || subject.size() == text.size() || text[subject.size()] != '.') {
    return std::nullopt;
  }
  text.remove_prefix(subject.size() + 1);
  const std::string_view detail = Digits(text);
  // The detail may end the line or be followed by a space; "5.7.1x" is rejected.
  if (detail.empty() || (detail.size() < text.size() && text[detail.size()] != ' ')) {
    return std::nullopt;
  }
  code.subject = Number(subject);
  code.detail = Number(detail);
  return code;
}

std::span<const ReplyClassRow> ReplyClassTable() {
  return kReplyClasses;
}

FailureClass ClassOfReply(const Reply& reply, SessionStep step) {
  const std::optional<EnhancedCode> enhanced = EnhancedCodeOf(reply);
  // Without an enhanced code this stays empty, and every row that names an enhanced pattern is
  // skipped.
  const std::string enhancedText = enhanced ? enhanced->Text() : std::string();
  // For example, 550 5.7.1 at RCPT without the quota phrase skips the text-bound row and the
  // end-of-message row, then fits "5xx" "5.7.x" at RCPT and gives kPermanent.
  for (const ReplyClassRow& row : kReplyClasses) {
    if (!CodeFits(row.code, reply.TextCode())) continue;
    if (!row.enhanced.empty() && (!enhanced || !PartsFit(row.enhanced, enhancedText, '.'))) {
      continue;
    }
    if (!StepFits(row.steps, step) || !TextHolds(reply, row.providerText)) continue;
    return row.failureClass;
  }
  // Reached by codes outside 4xx and 5xx, such as a 3xx reply, or an empty code.
  return kPermanent;
}

}  // namespace quillo
