/*
 * Turns a sendmail command line into either a queue action or a send of standard input, and maps
 * what happens to a sysexits exit code. RunSendmail parses the arguments; for -bp or -q it hands
 * the account's queue directory to QueueMode. Otherwise MakeSendmailRequest builds a quillo
 * CommandLine, loads the account, resolves recipients through the account's local names and lets
 * MakeRequest produce the SendRequest that SendMail runs. Any exception on the way becomes an
 * Outcome through DescribeFailure, so a failure ends as one "sendmail: " line on the error stream.
 */
#include "app/sendmail/sendmail_program.h"

#include <vector>

#include "app/account.h"
#include "app/address_list.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/queue.h"
#include "app/request.h"
#include "app/send_mail.h"
#include "app/sendmail/sendmail_line.h"
#include "smtp/envelope_address.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The recipients of the command line, each argument a list, local names
// resolved.
std::vector<Mailbox> Recipients(const SendmailLine& line, const LocalNames& names) {
  // One argument may hold several addresses, and each entry may resolve to several texts through
  // names, so "alice, bob" can give more than two mailboxes; a parse failure becomes a UsageError
  // naming the recipient.
  std::vector<Mailbox> recipients;
  for (const std::string& argument : line.recipients) {
    for (std::string_view entry : SplitAddressList(argument)) {
      for (const std::string& text : names.Resolve(entry)) {
        try {
          const EnvelopeAddress address = EnvelopeAddress::Parse(text);
          recipients.push_back({address.DisplayName(), address.Mailbox()});
        } catch (const EnvelopeAddressError& e) {
          throw UsageError(FormatText(app_text::kBadAddress, {"recipient", e.what()}));
        }
      }
    }
  }
  return recipients;
}

// The request of a quillo command line that sends standard input as it is
// through the selected account, with the personality's own settings on top.
SendRequest MakeSendmailRequest(const SendmailLine& sendmail) {
  CommandLine line;
  line.configFile = sendmail.config;
  line.account = sendmail.account;
  line.raw = std::string(kStandardInputName);
  line.readRecipients = sendmail.readRecipients;
  line.notify = sendmail.notify;
  line.ret = sendmail.ret;
  line.envid = sendmail.envid;
  line.verbose = sendmail.verbose;
  // Standard input is the message itself, so no progress is shown; the account is loaded before
  // recipients are read, so a missing account or host is reported ahead of a missing recipient.
  line.noProgress = true;
  const std::optional<LoadedAccount> loaded = LoadAccount(line, ConfigLookup::FromProcess());
  // An account without a host has nowhere to send; this gets its own error type,
  // SendmailAccountMissing, not UsageError.
  if (!loaded || !loaded->account.settings.host) {
    throw SendmailAccountMissing(std::string(app_text::kSendmailNoAccount));
  }
  const AccountSettings& account = loaded->account.settings;
  // With -t the recipients may come from the message headers, so an empty list is refused only
  // without it.
  if (sendmail.recipients.empty() && !sendmail.readRecipients) {
    throw UsageError(std::string(app_text::kSendmailNoRecipient));
  }
  for (const Mailbox& recipient : Recipients(sendmail, LocalNamesOf(account))) {
    line.to.push_back(recipient.address);
  }
  // A configured queue keeps what fails for now (ApplyAccount set it).
  SendRequest request =
      MakeRequest(line, ProgramEnvironment::FromProcess(), &account, loaded->account.name);
  // -f may be a local name, which the headers and the account settle.
  request.sender = Mailbox{"", sendmail.from.value_or("")};
  // With -i or -oi a lone "." line is part of the message; otherwise it ends the input.
  request.raw->dotLine = sendmail.ignoreDots ? DotLine::kIsData : DotLine::kEndsMessage;
  request.raw->senderName = sendmail.name.value_or("");
  return request;
}

// -bp and -q: the queue of the selected account, or of [defaults].
Outcome QueueMode(const SendmailLine& sendmail, const ProgramStreams& streams) {
  CommandLine line;
  line.configFile = sendmail.config;
  line.account = sendmail.account;
  const std::optional<LoadedAccount> loaded = LoadAccount(line, ConfigLookup::FromProcess());
  // The option is only used to name the mode in the error when the account has no queue.
  const std::string_view option = sendmail.mode == SendmailMode::kListQueue ? "-bp" : "-q";
  if (!loaded || !loaded->account.settings.queue) {
    throw UsageError(FormatText(app_text::kSendmailNoQueue, {option}));
  }
  const std::string& dir = loaded->account.settings.queue->value;
  if (sendmail.mode == SendmailMode::kListQueue) return ListQueue(Spool(dir), streams);
  return RunQueueIn(dir, ProgramEnvironment::FromProcess(), streams, sendmail.verbose);
}

}  // namespace

int RunSendmail(std::span<const std::string> arguments, const ProgramStreams& streams) {
  Outcome outcome;
  try {
    const SendmailLine sendmail = ParseSendmailLine(arguments);
    // Queue modes return here with their own error line, so standard input is never read for -bp
    // or -q.
    if (sendmail.mode != SendmailMode::kSend) {
      outcome = QueueMode(sendmail, streams);
      if (outcome.code == kSent) return 0;
      WriteText(streams.error, "sendmail: " + outcome.reason + "\n");
      return SysexitsCode(outcome);
    }
    const SendRequest request = MakeSendmailRequest(sendmail);
    // Warnings are printed before the send, with the same prefix as the failure line.
    for (const std::string& warning : request.warnings) {
      WriteText(streams.error, "sendmail: " + warning + "\n");
    }
    outcome = SendMail(request, streams);
  } catch (...) {
    outcome = DescribeFailure(std::current_exception(), FailureContext{});
  }
  if (outcome.code == kSent) return 0;
  WriteText(streams.error, "sendmail: " + outcome.reason + "\n");
  return SysexitsCode(outcome);
}

}  // namespace quillo
