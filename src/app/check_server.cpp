/*
 * Checks a server without sending mail. It builds a MailClient from the request, connects, reads
 * the offered capabilities, logs in when there are credentials, disconnects on success and failure
 * alike, then prints a ServerReport and turns any failure into an Outcome. SessionNotes sits
 * between the client and the optional verbose TranscriptPrinter, and records whether HELO was sent
 * and what TLS agreed on; CheckServer copies both into the report right after Connect. The
 * FailureContext phase moves from connecting to opening (through the connection's status callback)
 * to in-session, and the report is printed only once in-session is reached. LoginAfter classifies
 * a failure during the login by its exception type.
 */
#include "app/check_server.h"

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/app_texts.h"
#include "app/check_report.h"
#include "app/credentials.h"
#include "app/send_mail.h"
#include "app/transcript_printer.h"
#include "client/mail_client.h"
#include "smtp/sasl.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Keeps what the report tells of the dialogue, and passes every event on to
// the verbose printer when there is one.
class SessionNotes : public TranscriptObserver {
 public:
  // next may be null; each event is then only recorded, not forwarded.
  explicit SessionNotes(TranscriptObserver* next) : next_(next) {}

  // The trailing blank in the prefix matches "HELO host" in any letter case, but not a longer
  // verb.
  void OnCommand(std::string_view line) override {
    // The client says HELO only after EHLO was refused.
    if (StartsWithNoCase(line, "HELO ")) heloOnly_ = true;
    if (next_ != nullptr) next_->OnCommand(line);
  }
  void OnReply(const Reply& reply) override {
    if (next_ != nullptr) next_->OnReply(reply);
  }
  void OnMessage(uint64_t bytes) override {
    if (next_ != nullptr) next_->OnMessage(bytes);
  }
  void OnSecured(const TlsDetails& details) override {
    // A later handshake overwrites an earlier one; CheckServer reads this only once, right after
    // Connect.
    tls_ = details;
    if (next_ != nullptr) next_->OnSecured(details);
  }

  const std::optional<TlsDetails>& Tls() const { return tls_; }
  bool HeloOnly() const { return heloOnly_; }

 private:
  // Not owned: when set, the object it points to must outlive this one.
  TranscriptObserver* next_;
  std::optional<TlsDetails> tls_;
  bool heloOnly_ = false;
};

// How a login that raised failure ended.
LoginResult LoginAfter(const std::exception_ptr& failure) {
  // Rethrowing is how the type held by an exception_ptr is tested; any type not listed falls
  // through to kFailed.
  try {
    std::rethrow_exception(failure);
  } catch (const AuthenticationError&) {
    return LoginResult::kRejected;
  } catch (const AuthNotOffered&) {
    return LoginResult::kNoMechanism;
  } catch (const SaslCredentialError&) {
    // A credential the SASL layer cannot use counts like a mechanism the server does not offer.
    return LoginResult::kNoMechanism;
  } catch (...) {
  }
  return LoginResult::kFailed;
}

}  // namespace

Outcome CheckServer(const SendRequest& request, const ProgramStreams& streams) {
  const CredentialPlan& credential = request.credential;
  FailureContext context = FailureContextOf(request);
  // Filled first from the request alone, so the report names host, port, encryption and user
  // however far the session gets.
  ServerReport report;
  report.host = request.host;
  report.port = request.Port();
  report.encryption = request.encryption;
  report.user = credential.user;
  // The observers outlive the client, whose Disconnect still reports to them.
  TranscriptPrinter printer(streams.error);
  // Forwarding to the printer happens only with verbose; the notes are kept either way.
  SessionNotes notes(request.verbose ? &printer : nullptr);
  MailClient client;
  std::exception_ptr failure;
  // Set just before Authenticate, so the catch below reads a failure as a login result only when
  // it came from the login.
  bool loggingIn = false;
  try {
    TlsSettings tls = request.tls;
    // The CA file is loaded into a copy of the request's TLS settings, within the reply limit,
    // before the client gets them.
    tls.LoadCaFile(request.replyLimit);
    ConfigureClient(client, request, std::move(tls));
    const WarningSink warn = [&streams](std::string_view line) {
      WriteText(streams.error, "quillo: " + Printable(line) + "\n");
    };
    client.SetOnWarning(
        [warn](std::string_view line) { warn(FormatText(app_text::kSessionWarning, {line})); });
    if (credential.Authenticates()) {
      // The secret is read before Connect, so a failing file, command or prompt stops the check
      // while the phase is not yet in-session, and no report is printed.
      ApplyCredentials(client, credential, ObtainSecret(credential, request.replyLimit, warn),
                       warn);
    }
    client.SetTranscriptObserver(&notes);
    client.Connection().SetOnStatus([&context](Component&, Status status, std::string_view) {
      // Marks that the connection is up, so a later failure is described as one while opening
      // rather than while connecting.
      if (status == Status::hsConnected) context.phase = Phase::kOpening;
    });
    context.phase = Phase::kConnecting;
    client.Connect(request.connectLimit);
    // Reached only when Connect returned; from here on the report is printed even if the login
    // throws.
    context.phase = Phase::kInSession;
    report.tls = notes.Tls();
    report.ehlo = !notes.HeloOnly();
    report.capabilities = client.ServerCapabilities();
    if (const std::string warning = UnencryptedCredentialWarningFor(client, credential);
        !warning.empty()) {
      // Printed before Authenticate sends anything.
      warn(warning);
    }
    if (credential.Authenticates()) {
      const MechanismChoice choice =
          ChooseMechanism(credential.mechanism, credential.kind, client.OfferedAuthSchemes());
      // Recorded before the attempt, so the report names the mechanism even when the server
      // rejects the login.
      if (choice.outcome == ChoiceOutcome::kUse) report.mechanism = MechanismName(choice.mechanism);
      loggingIn = true;
      // A false return without an exception is reported as no usable mechanism.
      report.login = client.Authenticate() ? LoginResult::kAccepted : LoginResult::kNoMechanism;
    }
  } catch (...) {
    failure = std::current_exception();
    // Captured before Disconnect runs, so they are those of the failing step.
    context.lastCommand = client.LastCommand();
    context.lastReply = client.LastReply();
    if (loggingIn) report.login = LoginAfter(failure);
  }
  try {
    // Runs while the printer and the notes still exist, which its own reporting needs.
    client.Disconnect();
  } catch (...) {
    // The check's own outcome is what counts.
  }
  if (context.phase == Phase::kInSession) {
    const int error = WriteAll(streams.output, FormatServerReport(report));
    // A failed write becomes the outcome only when the check itself succeeded; otherwise the
    // check's failure is described instead.
    if (error != 0 && !failure) {
      return ShowFailed(app_text::kTheReport, error);
    }
  }
  if (!failure) return {};
  Outcome outcome = DescribeFailure(failure, context);
  AddProviderAdvice(outcome, request, context.lastReply);
  return outcome;
}

}  // namespace quillo
