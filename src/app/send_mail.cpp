#include "app/send_mail.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/command_line.h"
#include "app/compose.h"
#include "app/credentials.h"
#include "app/dry_run.h"
#include "app/progress.h"
#include "app/terminal.h"
#include "app/transcript_printer.h"
#include "client/mail_client.h"
#include "config/provider_profiles.h"
#include "message/body_plan.h"
#include "message/message.h"
#include "message/message_client.h"
#include "smtp/smtp_client.h"
#include "tls/tls_io_handler.h"
#include "util/byte_sink.h"
#include "util/internet_date.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::string_view kEndOfData = ".\r\n";

void Configure(MailClient& client, const SendRequest& request, TlsSettings tls) {
  // Each command and each gathered block of the message leaves in one send,
  // so Nagle's algorithm could only hold the last block of a message back
  // until the server's delayed acknowledgement, about 40 ms.
  client.Connection().SetUseNagle(false);
  client.SetHost(request.host);
  client.SetPort(request.Port());
  client.SetHeloName(request.heloName);
  client.SetMailAgent(kIdentification);
  client.Connection().SetReadTimeout(request.replyLimit);
  client.Connection().SetWriteTimeout(request.replyLimit);
  client.SetEncryption(request.encryption);
  client.SetTls(std::move(tls));
}

bool WantsProgress(const SendRequest& request, int errorFd) {
  return !request.noProgress && !request.verbose && IsTerminal(errorFd);
}

// The bytes of the data phase: the message as the session writes it, end of
// data included. Reads the body and the attachments once more.
uint64_t DataPhaseSize(const Message& message) {
  CountingSink counter;
  MessageClient writer(counter);
  writer.SetMailer(std::string(kIdentification));
  // The server is not asked yet; most take 8-bit bodies.
  writer.SetBodyPlan(PlanMessageBody(message, true));
  writer.WriteMessage(message);
  writer.Finish(kEndOfData);
  return counter.Count();
}

// The message's paths with the delivery status requests of the command line.
Envelope EnvelopeFor(const Message& message, const SendRequest& request) {
  Envelope envelope = Envelope::FromMessage(message);
  envelope.SetReturn(request.ret);
  envelope.SetEnvelopeId(request.envid);
  envelope.SetNotify(request.notify);
  if (request.orcpt) envelope.SetOriginalRecipients();
  return envelope;
}

MimeTypes TypesFor(const SendRequest& request) {
  return request.attachments.empty() ? MimeTypes() : MimeTypes::Load();
}

// The enhanced status code that begins a reply's text ("5.7.139"); "" when
// there is none.
std::string EnhancedStatus(const Reply& reply) {
  if (reply.Text().empty()) return {};
  const std::string& first = reply.Text().front();
  const std::string word = first.substr(0, first.find(' '));
  int dots = 0;
  bool digitBefore = false;
  for (char c : word) {
    if (c == '.' && digitBefore) {
      ++dots;
      digitBefore = false;
    } else if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else {
      return {};
    }
  }
  return dots == 2 && digitBefore ? word : std::string();
}

// The provider's own advice for the reply that ended the run, after the reason.
void AddProviderAdvice(Outcome& outcome, const SendRequest& request, const Reply& reply) {
  if (request.provider.empty() || reply.NumericCode() <= 0) return;
  const CredentialUse use =
      request.credential.Authenticates() && request.credential.kind == CredentialKind::kOAuthToken
          ? CredentialUse::kToken
          : CredentialUse::kOther;
  const std::string_view advice =
      ProviderAdvice(request.provider, reply.NumericCode(), EnhancedStatus(reply), use);
  if (!advice.empty()) outcome.reason += "; " + std::string(advice);
}

// A message over the size the account's provider takes is refused before
// anything is connected.
void CheckMessageSize(const Message& message, const SendRequest& request) {
  if (!request.maxMessageSize) return;
  const uint64_t size = DataPhaseSize(message);
  if (size <= request.maxMessageSize->value) return;
  throw ProviderLimitExceeded(
      FormatText(app_text::kOverSizeLimit,
                 {std::to_string(size), std::to_string(request.maxMessageSize->value),
                  request.maxMessageSize->origin.Describe()}));
}

// What every attempt shares: the message composed once (the same
// Message-ID and Date each time), its envelope, the CA file and the secret.
struct Prepared {
  Message message;
  // Made once the message is composed.
  std::optional<Envelope> envelope;
  TlsSettings tls;
  std::optional<Secret> secret;
};

// The message ready to go: composed, its date fixed, every file and command
// read, each within the --timeout limit, so that a FIFO nobody writes to or
// a command that never prints holds no connection open.
void Prepare(Prepared& prepared, const SendRequest& request, const WarningSink& warn) {
  prepared.envelope = EnvelopeFor(prepared.message, request);
  prepared.message.SetDate(DateTime::Now());
  prepared.tls = request.tls;
  prepared.tls.LoadCaFile(request.replyLimit);
  if (request.credential.Authenticates()) {
    prepared.secret = ObtainSecret(request.credential, request.replyLimit, warn);
  }
}

std::string MessageIdOf(const Message& message) {
  constexpr std::string_view kName = "Message-ID: ";
  for (const std::string& line : message.ExtraHeaders()) {
    if (line.starts_with(kName)) return line.substr(kName.size());
  }
  return {};
}

// One attempt over a new connection.
Outcome SendOnce(const Prepared& prepared, const SendRequest& request,
                 const ProgramStreams& streams, const WarningSink& warn, SendRecorder& recorder,
                 SendRecord& record) {
  FailureContext context;
  context.host = request.host;
  context.port = request.Port();
  context.replyLimit = request.replyLimit;
  context.connectLimit = request.connectLimit;
  std::optional<ProgressDisplay> progress;
  MailClient client;
  std::exception_ptr failure;
  recorder.BeginAttempt();
  try {
    Configure(client, request, prepared.tls);
    // The session's warnings (DSN left out); credentials add their own.
    client.SetOnWarning(
        [warn](std::string_view line) { warn(FormatText(app_text::kSessionWarning, {line})); });
    if (prepared.secret) {
      ApplyCredentials(client, request.credential, Secret(prepared.secret->View()), warn);
      if (request.credential.origin == SecretOrigin::kOAuthLogin) {
        // The server refused the token: quillo-oauth refreshes it at once.
        client.SetTokenRenewal([&request]() -> std::optional<Secret> {
          return OAuthTokenFor(request.credential, true, request.replyLimit);
        });
      }
    }
    client.SetTranscriptObserver(&recorder);
    if (WantsProgress(request, streams.error)) {
      const uint64_t total = DataPhaseSize(prepared.message);
      if (total > kProgressThreshold) {
        progress.emplace(streams.error, total);
        progress->Attach(client.Connection());
      }
    }
    client.Connection().SetOnStatus(
        [&context, &recorder](Component&, Status status, std::string_view) {
          if (status == Status::hsConnected) {
            context.phase = Phase::kOpening;
            recorder.OnConnected();
          }
        });
    context.phase = Phase::kConnecting;
    client.Connect(request.connectLimit);
    context.phase = Phase::kInSession;
    if (const auto* tls = dynamic_cast<const TlsIOHandler*>(client.Connection().GetIOHandler())) {
      record.certificateSha256 = tls->PeerFingerprint();
    }
    if (const std::string warning = UnencryptedCredentialWarningFor(client, request.credential);
        !warning.empty()) {
      warn(warning);
    }
    client.SetDsnUnavailable(request.requireDsn ? DsnFallback::kFail : DsnFallback::kLeaveOut);
    client.SetRecipientRefusal(request.allowPartial ? PartialRefusal::kSendToAccepted
                                                    : PartialRefusal::kAbandon);
    ComposedMessageSource source(prepared.message, std::string(kIdentification),
                                 [&client](std::string_view text) {
                                   client.Connection().NotifyStatus(Status::hsStatusText, {text});
                                 });
    client.Send(*prepared.envelope, source);
    context.phase = Phase::kSent;
    for (const RefusedRecipient& refused : client.RefusedRecipients()) {
      warn(FormatText(app_text::kRecipientRefused,
                      {Printable(refused.command), ReplySummary(refused.reply)}));
    }
  } catch (...) {
    failure = std::current_exception();
    context.lastCommand = client.LastCommand();
    context.lastReply = client.LastReply();
    context.endOfDataSent = client.EndOfDataSent();
  }
  try {
    client.Disconnect();
  } catch (...) {
    // The first failure, or the accepted message, is what counts.
  }
  if (!failure) return {};
  Outcome outcome = DescribeFailure(failure, context);
  AddProviderAdvice(outcome, request, context.lastReply);
  return outcome;
}

}  // namespace

Outcome SendMail(const SendRequest& request, const ProgramStreams& streams, SendRecord* record,
                 const RetryEnvironment* retryEnvironment) {
  const WarningSink warn = [&streams](std::string_view line) {
    // A warning may quote the server (the mechanisms it offers).
    WriteText(streams.error, "quillo: " + Printable(line) + "\n");
  };
  SendRecord ownRecord;
  SendRecord& kept = record ? *record : ownRecord;
  Prepared prepared;
  try {
    ComposeMessage(prepared.message, request, streams.input, TypesFor(request));
    CheckMessageSize(prepared.message, request);
    if (request.dryRun) {
      WriteMessageCopy(prepared.message, kIdentification, streams.output);
      return {};
    }
    kept.messageId = MessageIdOf(prepared.message);
    Prepare(prepared, request, warn);
  } catch (...) {
    FailureContext context;
    context.host = request.host;
    context.port = request.Port();
    context.replyLimit = request.replyLimit;
    context.connectLimit = request.connectLimit;
    return DescribeFailure(std::current_exception(), context);
  }
  // The observers outlive each client, whose Disconnect still reports to them.
  TranscriptPrinter printer(streams.error);
  SendRecorder recorder(kept, request.verbose ? &printer : nullptr);
  const RetryEnvironment environment =
      retryEnvironment ? *retryEnvironment : RetryEnvironment::System();
  const auto began = environment.now();
  for (unsigned attempt = 1;; ++attempt) {
    Outcome outcome = SendOnce(prepared, request, streams, warn, recorder, kept);
    if (outcome.code == kSent) return outcome;
    const RetryDecision next =
        DecideRetry(outcome.failureClass, attempt, began, request.retry, environment);
    if (!next.wait) {
      if (!next.note.empty()) {
        outcome.reason = FormatText(app_text::kReasonWithNote, {outcome.reason, next.note});
      }
      return outcome;
    }
    WriteText(
        streams.error,
        "quillo: " + FormatText(app_text::kReasonWithNote, {outcome.reason, next.note}) + "\n");
    environment.sleep(*next.wait);
    kept.retries = attempt;
  }
}

}  // namespace quillo
