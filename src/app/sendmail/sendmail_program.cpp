#include "app/sendmail/sendmail_program.h"

#include <vector>

#include "app/address_list.h"
#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/request.h"
#include "app/send_mail.h"
#include "app/sendmail/sendmail_line.h"
#include "net/socket_error_table.h"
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

int SysexitsCode(const std::exception_ptr& failure) {
  if (!failure) return kExSoftware;
  try {
    std::rethrow_exception(failure);
  } catch (const LocalNameError&) {
    return kExNoUser;
  } catch (const RawEnvelopeError&) {
    return kExDataErr;
  } catch (const UsageError&) {
    return kExUsage;
  } catch (const RawMessageError&) {
    return kExDataErr;
  } catch (const EnvelopeAddressError&) {
    return kExDataErr;
  } catch (const AliasesFileError&) {
    return kExConfig;
  } catch (const SendmailAccountMissing&) {
    return kExConfig;
  } catch (const SecretSourceError&) {
    return kExConfig;
  } catch (const FileOpenError&) {
    return kExIoErr;
  } catch (const StreamError&) {
    return kExIoErr;
  } catch (const AuthenticationError& e) {
    return e.ReplyCode() / 100 == 4 ? kExTempFail : kExNoPerm;
  } catch (const AuthNotOffered&) {
    return kExNoPerm;
  } catch (const SaslCredentialError&) {
    return kExNoPerm;
  } catch (const ReplyError& e) {
    if (e.ReplyCode() / 100 == 4) return kExTempFail;
    return e.Step() == SessionStep::kRcpt ? kExNoUser : kExUnavailable;
  } catch (const SocketError& e) {
    return e.Number() == kWsaNoData || e.Number() == kWsaHostNotFound ? kExNoHost : kExTempFail;
  } catch (const TimeLimitExceeded&) {
    return kExTempFail;
  } catch (const ConnectionClosedGracefully&) {
    return kExTempFail;
  } catch (const ClosedSocket&) {
    return kExTempFail;
  } catch (const NotConnected&) {
    return kExTempFail;
  } catch (const MailError&) {
    // The server lacks what the message needs (8BITMIME, SMTPUTF8, DSN,
    // its size), or speaks out of step: retrying will not help.
    return kExUnavailable;
  } catch (...) {
  }
  return kExSoftware;
}

int RunSendmail(std::span<const std::string> arguments, const ProgramStreams& streams) {
  std::exception_ptr failure;
  Outcome outcome;
  try {
    const SendRequest request = MakeSendmailRequest(ParseSendmailLine(arguments));
    for (const std::string& warning : request.warnings) {
      WriteText(streams.error, "sendmail: " + warning + "\n");
    }
    outcome = SendMail(request, streams, &failure);
  } catch (...) {
    failure = std::current_exception();
    outcome = DescribeFailure(failure, FailureContext{});
  }
  if (outcome.code == kSent) return 0;
  WriteText(streams.error, "sendmail: " + outcome.reason + "\n");
  return SysexitsCode(failure);
}

}  // namespace quillo
