#include "app/send_mail.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/body_file.h"
#include "app/command_line.h"
#include "app/compose.h"
#include "app/credentials.h"
#include "app/dry_run.h"
#include "app/progress.h"
#include "app/queue.h"
#include "app/raw_envelope.h"
#include "app/terminal.h"
#include "app/transcript_printer.h"
#include "client/mail_client.h"
#include "config/provider_profiles.h"
#include "message/body_plan.h"
#include "message/html_layout.h"
#include "message/message.h"
#include "message/message_client.h"
#include "message/raw_message.h"
#include "smtp/smtp_client.h"
#include "tls/tls_io_handler.h"
#include "util/byte_sink.h"
#include "util/errors.h"
#include "util/internet_date.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::string_view kEndOfData = ".\r\n";

}  // namespace

void ConfigureClient(MailClient& client, const SendRequest& request, TlsSettings tls) {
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

FailureContext FailureContextOf(const SendRequest& request) {
  FailureContext context;
  context.host = request.host;
  context.port = request.Port();
  context.replyLimit = request.replyLimit;
  context.connectLimit = request.connectLimit;
  return context;
}

void ApplySessionRules(MailClient& client, const SendRequest& request, const WarningSink& warn) {
  if (const std::string warning = UnencryptedCredentialWarningFor(client, request.credential);
      !warning.empty()) {
    warn(warning);
  }
  client.SetDsnUnavailable(request.requireDsn ? DsnFallback::kFail : DsnFallback::kLeaveOut);
  client.SetRecipientRefusal(request.allowPartial ? PartialRefusal::kSendToAccepted
                                                  : PartialRefusal::kAbandon);
}

namespace {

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
  writer.SetHtmlPlan(PlanHtmlBody(message, true));
  writer.WriteMessage(message);
  writer.Finish(kEndOfData);
  return counter.Count();
}

// The message's paths.
Envelope EnvelopeFor(const Message& message, const SendRequest&) {
  return Envelope::FromMessage(message);
}

// The delivery status requests of the command line.
void SetDeliveryRequests(Envelope& envelope, const SendRequest& request) {
  envelope.SetReturn(request.ret);
  envelope.SetEnvelopeId(request.envid);
  envelope.SetNotify(request.notify);
  if (request.orcpt) envelope.SetOriginalRecipients();
}

// A ready-made message as it would go to a server that takes 8-bit data,
// without dot-stuffing.
void WriteRawCopy(MessageSource& source, int output) {
  DescriptorSink sink(output);
  source.Prepare(true);
  DotStuffingWriter out(sink, kBodyFileBlockSize, DotStuffing::kOff);
  source.Write(out);
  out.Finish();
}

MimeTypes TypesFor(const SendRequest& request) {
  const bool files = !request.attachments.empty() || !request.inlines.empty();
  return files ? MimeTypes::Load() : MimeTypes();
}

}  // namespace

void AddProviderAdvice(Outcome& outcome, const SendRequest& request, const Reply& reply) {
  if (request.provider.empty() || reply.NumericCode() <= 0) return;
  const CredentialUse use =
      request.credential.Authenticates() && request.credential.kind == CredentialKind::kOAuthToken
          ? CredentialUse::kToken
          : CredentialUse::kOther;
  const std::optional<EnhancedCode> enhanced = EnhancedCodeOf(reply);
  const std::string_view advice =
      ProviderAdvice(request.provider, reply.NumericCode(), enhanced ? enhanced->Text() : "", use);
  if (!advice.empty()) outcome.reason += "; " + std::string(advice);
}

namespace {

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
  // A ready-made message (request.raw): its file, what reading it found,
  // and its source, which every attempt sends.
  std::unique_ptr<Stream> rawFile;
  RawMessage raw;
  std::unique_ptr<MessageSource> rawSource;
};

// The message ready to go: composed, its date fixed, every file and command
// read, each within the --timeout limit, so that a FIFO nobody writes to or
// a command that never prints holds no connection open.
void Prepare(Prepared& prepared, const SendRequest& request, const WarningSink& warn) {
  if (!prepared.rawSource) {
    prepared.envelope = EnvelopeFor(prepared.message, request);
    prepared.message.SetDate(DateTime::Now());
  }
  SetDeliveryRequests(*prepared.envelope, request);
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

// An account's OAuth login on one connection: the token renewed there after
// the server refused the first, and whether the server, by closing or by
// refusing a second AUTH, left a new connection as the way to use it.
struct TokenRenewal {
  bool allowed = true;
  std::optional<Secret> token;
  bool newConnection = false;
};

// Whether failure, after the server refused the token, is the server ending
// the exchange rather than judging the renewed token: AUTH came to no
// verdict on it.
bool EndedBeforeRenewedTokenJudged(const std::exception_ptr& failure, bool renewed) {
  try {
    std::rethrow_exception(failure);
  } catch (const AuthenticationError& error) {
    if (error.Step() != SessionStep::kAuth) return false;
    // A 535 before the renewal: the connection was gone by then. After it, a
    // 535 refuses the renewed token too; another reply refuses a second AUTH.
    return renewed ? error.ReplyCode() != 535 : error.ReplyCode() == 535;
  } catch (const ConnectionClosedGracefully& error) {
    return renewed && error.Step() == SessionStep::kAuth;
  } catch (const ClosedSocket& error) {
    return renewed && error.Step() == SessionStep::kAuth;
  } catch (const ConnectionError& error) {
    return renewed && error.Step() == SessionStep::kAuth;
  } catch (const SocketError& error) {
    return renewed && error.Step() == SessionStep::kAuth;
  } catch (...) {
    return false;
  }
}

// One attempt over a new connection.
Outcome SendOnce(const Prepared& prepared, const SendRequest& request,
                 const ProgramStreams& streams, const WarningSink& warn, SendRecorder& recorder,
                 SendRecord& record, TokenRenewal& renewal) {
  FailureContext context = FailureContextOf(request);
  std::optional<ProgressDisplay> progress;
  MailClient client;
  std::exception_ptr failure;
  recorder.BeginAttempt();
  try {
    ConfigureClient(client, request, prepared.tls);
    // The session's warnings (DSN left out); credentials add their own.
    client.SetOnWarning(
        [warn](std::string_view line) { warn(FormatText(app_text::kSessionWarning, {line})); });
    if (prepared.secret) {
      ApplyCredentials(client, request.credential, Secret(prepared.secret->View()), warn);
      if (request.credential.origin == SecretOrigin::kOAuthLogin && renewal.allowed) {
        // The server refused the token: quillo-oauth refreshes it at once.
        client.SetTokenRenewal([&request, &renewal]() -> std::optional<Secret> {
          renewal.token = OAuthTokenFor(request.credential, true, request.replyLimit);
          return Secret(renewal.token->View());
        });
      }
    }
    client.SetTranscriptObserver(&recorder);
    if (!request.raw && WantsProgress(request, streams.error)) {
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
    ApplySessionRules(client, request, warn);
    if (prepared.rawSource) {
      client.Send(*prepared.envelope, *prepared.rawSource);
    } else {
      ComposedMessageSource source(prepared.message, std::string(kIdentification),
                                   [&client](std::string_view text) {
                                     client.Connection().NotifyStatus(Status::hsStatusText, {text});
                                   });
      client.Send(*prepared.envelope, source);
    }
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
  if (request.credential.origin == SecretOrigin::kOAuthLogin && renewal.allowed &&
      EndedBeforeRenewedTokenJudged(failure, renewal.token.has_value())) {
    try {
      if (!renewal.token) {
        renewal.token = OAuthTokenFor(request.credential, true, request.replyLimit);
      }
      renewal.newConnection = true;
      return {};
    } catch (...) {
      failure = std::current_exception();
    }
  }
  Outcome outcome = DescribeFailure(failure, context);
  AddProviderAdvice(outcome, request, context.lastReply);
  return outcome;
}

}  // namespace

MailSession::MailSession(const SendRequest& request, const ProgramStreams& streams)
    : request_(request),
      streams_(streams),
      printer_(streams.error),
      context_(FailureContextOf(request)),
      client_(std::make_unique<MailClient>()) {}

MailSession::~MailSession() {
  Close();
}

void MailSession::Warn(std::string_view text) const {
  // A warning may quote the server (the mechanisms it offers).
  WriteText(streams_.error, "quillo: " + Printable(text) + "\n");
}

void MailSession::Open() {
  if (open_) return;
  // A client that has been connected starts afresh.
  if (used_) client_ = std::make_unique<MailClient>();
  used_ = true;
  MailClient& client = *client_;
  TlsSettings tls = request_.tls;
  tls.LoadCaFile(request_.replyLimit);
  ConfigureClient(client, request_, std::move(tls));
  const WarningSink warn = [this](std::string_view line) { Warn(line); };
  // The session's warnings (DSN left out); credentials add their own.
  client.SetOnWarning(
      [warn](std::string_view line) { warn(FormatText(app_text::kSessionWarning, {line})); });
  if (request_.credential.Authenticates()) {
    ApplyCredentials(client, request_.credential,
                     ObtainSecret(request_.credential, request_.replyLimit, warn), warn);
  }
  if (request_.verbose) client.SetTranscriptObserver(&printer_);
  client.Connection().SetOnStatus([this](Component&, Status status, std::string_view) {
    if (status == Status::hsConnected) context_.phase = Phase::kOpening;
  });
  context_.phase = Phase::kConnecting;
  client.Connect(request_.connectLimit);
  context_.phase = Phase::kInSession;
  open_ = true;
  ApplySessionRules(client, request_, warn);
}

void MailSession::Send(const Envelope& envelope, MessageSource& source, AfterMessage after) {
  context_.phase = Phase::kInSession;
  client_->Send(envelope, source, after);
  context_.phase = Phase::kSent;
  for (const RefusedRecipient& refused : client_->RefusedRecipients()) {
    Warn(FormatText(app_text::kRecipientRefused,
                    {Printable(refused.command), ReplySummary(refused.reply)}));
  }
}

void MailSession::Close() {
  open_ = false;
  try {
    client_->Disconnect();
  } catch (...) {
    // The first failure, or the accepted message, is what counts.
  }
}

Outcome MailSession::Describe(const std::exception_ptr& failure) {
  context_.lastCommand = client_->LastCommand();
  context_.lastReply = client_->LastReply();
  context_.endOfDataSent = client_->EndOfDataSent();
  Outcome outcome = DescribeFailure(failure, context_);
  AddProviderAdvice(outcome, request_, context_.lastReply);
  return outcome;
}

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
    if (request.raw) {
      // Checked whole before connecting: a refusal names its line while
      // nothing has been sent.
      prepared.rawFile = OpenRawInput(request.raw->file, streams.input);
      prepared.raw = ReadRawMessage(*prepared.rawFile, request.raw->dotLine);
      prepared.envelope = RawEnvelope(prepared.raw, request);
      const std::string sender = prepared.envelope->ReversePath().Mailbox();
      prepared.rawSource = std::make_unique<RawMessageSource>(
          *prepared.rawFile, prepared.raw,
          MissingHeaderLines(prepared.raw, sender,
                             request.sender.address.empty() ? std::string() : sender,
                             request.raw->senderName.empty() ? request.sender.displayName
                                                             : request.raw->senderName));
      if (request.dryRun) {
        WriteRawCopy(*prepared.rawSource, streams.output);
        return {};
      }
    } else {
      for (const std::string& warning :
           ComposeMessage(prepared.message, request, streams.input, TypesFor(request))) {
        WriteText(streams.error, "quillo: " + warning + "\n");
      }
      CheckMessageSize(prepared.message, request);
      if (request.dryRun) {
        if (request.tree) {
          WriteMessageTree(prepared.message, streams.output);
        } else {
          WriteMessageCopy(prepared.message, kIdentification, streams.output);
        }
        return {};
      }
    }
    kept.messageId = MessageIdOf(prepared.message);
    Prepare(prepared, request, warn);
  } catch (...) {
    return DescribeFailure(std::current_exception(), FailureContextOf(request));
  }
  // The observers outlive each client, whose Disconnect still reports to them.
  TranscriptPrinter printer(streams.error);
  SendRecorder recorder(kept, request.verbose ? &printer : nullptr);
  const RetryEnvironment environment =
      retryEnvironment ? *retryEnvironment : RetryEnvironment::System();
  const auto began = environment.now();
  TokenRenewal renewal;
  for (unsigned attempt = 1;; ++attempt) {
    Outcome outcome = SendOnce(prepared, request, streams, warn, recorder, kept, renewal);
    if (renewal.newConnection) {
      // Once, over a new connection, with the renewed token and no further
      // renewal.
      prepared.secret = std::move(renewal.token);
      renewal = TokenRenewal();
      renewal.allowed = false;
      outcome = SendOnce(prepared, request, streams, warn, recorder, kept, renewal);
    }
    if (outcome.code == kSent) return outcome;
    const RetryDecision next =
        DecideRetry(outcome.failureClass, attempt, began, request.retry, environment);
    if (!next.wait) {
      if (!next.note.empty()) {
        outcome.reason = FormatText(app_text::kReasonWithNote, {outcome.reason, next.note});
      }
      if (request.queue && IsQueued(outcome)) {
        if (prepared.rawSource) {
          return QueueAfterFailure(*prepared.rawSource, *prepared.envelope, request, outcome,
                                   streams, &kept.queuedAs);
        }
        ComposedMessageSource source(prepared.message, std::string(kIdentification));
        return QueueAfterFailure(source, *prepared.envelope, request, outcome, streams,
                                 &kept.queuedAs);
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
