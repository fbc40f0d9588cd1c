#include "app/sendmail/sendmail_program.h"

#include <vector>

#include "app/address_list.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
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

SendRequest MakeSendmailRequest(const SendmailLine& line) {
  SendRequest request;
  ReadyMade raw;
  raw.file = std::string(kStandardInputName);
  raw.dotLine = line.ignoreDots ? DotLine::kIsData : DotLine::kEndsMessage;
  raw.readRecipients = line.readRecipients;
  raw.senderName = line.name.value_or("");
  request.to = Recipients(line, raw.localNames);
  request.sender.address = line.from.value_or("");
  request.notify = line.notify;
  request.ret = line.ret;
  request.envid = line.envid;
  request.verbose = line.verbose;
  request.noProgress = true;
  request.raw = std::move(raw);
  if (request.host.empty()) throw SendmailAccountMissing(std::string(app_text::kSendmailNoAccount));
  return request;
}

}  // namespace

int RunSendmail(std::span<const std::string> arguments, const ProgramStreams& streams) {
  Outcome outcome;
  try {
    const SendRequest request = MakeSendmailRequest(ParseSendmailLine(arguments));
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
