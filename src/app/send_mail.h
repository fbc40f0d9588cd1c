// The send routine of the quillo program: the message of one request sent
// through one SMTP client (or, for --dry-run, written to standard output),
// its outcome as an exit code and a reason.
#pragma once

#include <exception>
#include <memory>

#include "app/credentials.h"
#include "app/failure.h"
#include "app/request.h"
#include "app/retry.h"
#include "app/send_record.h"
#include "app/terminal.h"
#include "app/transcript_printer.h"
#include "client/mail_client.h"
#include "tls/tls_settings.h"

namespace quillo {

// Sets client up for request: the server, the EHLO name, the mail agent,
// the reply limit for each read and write, and TLS as tls says (request's
// settings with their CA file loaded).
void ConfigureClient(MailClient& client, const SendRequest& request, TlsSettings tls);

// What a failure's reason may tell of request's server and time limits,
// before anything happened.
FailureContext FailureContextOf(const SendRequest& request);

// What a connected client does by request: warns (through warn) when the
// credentials go unencrypted, and settles what a missing DSN and a refused
// recipient do.
void ApplySessionRules(MailClient& client, const SendRequest& request, const WarningSink& warn);

// Adds to outcome's reason the advice of the request's provider profile
// for reply, the one that ended the run, if it has any.
void AddProviderAdvice(Outcome& outcome, const SendRequest& request, const Reply& reply);

// One session with the server of a request: for the message of SendMail, or
// for the messages of a queue run that go there. Observes request.
class MailSession {
 public:
  MailSession(const SendRequest& request, const ProgramStreams& streams);
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;
  ~MailSession();

  // The client before Open, for what watches its connection.
  MailClient& Client() { return *client_; }
  // Configures the client for the request, reads the secret, connects and
  // says hello; warns as SendMail does. Throws what those throw.
  void Open();
  bool IsOpen() const { return open_; }
  // One message; after is kQuit for the session's last. Warns of each
  // recipient refused under --allow-partial. Throws what the send throws.
  void Send(const Envelope& envelope, MessageSource& source, AfterMessage after);
  // Disconnects; its failure counts for nothing, the message's outcome
  // being settled. The session may then Open again.
  void Close();
  // The exit code and reason of a failure that Open or Send threw.
  Outcome Describe(const std::exception_ptr& failure);
  // Writes a warning line ("quillo: " and the text, made printable).
  void Warn(std::string_view text) const;

 private:
  const SendRequest& request_;
  ProgramStreams streams_;
  // The printer outlives the client, whose Disconnect still reports to it.
  TranscriptPrinter printer_;
  FailureContext context_;
  std::unique_ptr<MailClient> client_;
  bool open_ = false;
  bool used_ = false;
};

// Composes the message (body and attachments opened before any connection),
// then writes it to streams.output for a dry run, or connects, sends and
// disconnects. --verbose shows the dialogue on streams.error; a progress
// line shows there when it is a terminal, the message is over 1 MiB and
// neither --verbose nor --no-progress is given. With --allow-partial each
// recipient the server refused, the message sent to the others, is a
// warning line there. Every failure becomes an Outcome through
// DescribeFailure; a failure of the closing QUIT after an accepted message,
// or after another failure, does not count, but a reply other than 221 to
// it does (the replies are out of step). A ready-made message (request.raw)
// is read and checked before connecting and sent as it is. The message is
// composed once; a
// failure request.retry retries is a line on streams.error and another
// attempt over a new connection after a wait, the same bytes sent again.
// record, when given, gets what the send did (of its last attempt);
// retryEnvironment, when given, replaces the clock, sleep and random source
// of the retries. Raises nothing.
Outcome SendMail(const SendRequest& request, const ProgramStreams& streams = {},
                 SendRecord* record = nullptr, const RetryEnvironment* retryEnvironment = nullptr);

}  // namespace quillo
