// The TLS steps of the SMTP session: the greeting checked for a port that
// speaks the other mode, STARTTLS, the hand-over of the transport to the TLS
// wrapper, and the guard that keeps every other command off a plain channel.
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "net/tls_record.h"
#include "smtp/smtp_client.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Shown of what arrived where it should not: enough to recognise it.
constexpr std::size_t kExcerptLength = 60;

}  // namespace

void SmtpClient::CheckAllowedBeforeTls(std::string_view command) const {
  const std::string_view verb = command.substr(0, command.find(' '));
  for (std::string_view allowed : {"EHLO", "HELO", "STARTTLS"}) {
    if (EqualsNoCase(verb, allowed)) return;
  }
  // Only the verb: the rest may carry a secret.
  throw TlsModeError(TlsModeFailure::kNotSecure,
                     FormatText(msg::kCommandBeforeTls, {PrintableExcerpt(verb, 20)}));
}

void SmtpClient::ReadGreeting() {
  step_ = SessionStep::kGreeting;
  if (encryption_ != TlsMode::kImplicit) {
    // The first bytes decide whether the port speaks TLS instead. A TLS
    // server waits for the client's hello, so silence until the limit, or a
    // close when the server's own limit comes first, is the usual sign.
    try {
      if (connection_.PendingInput().Visible().empty()) connection_.FillInputBuffer();
    } catch (const ReadTimeout&) {
      if (!connection_.PendingInput().Visible().empty()) throw;
      connection_.DropSocket();
      throw TlsModeError(TlsModeFailure::kNoGreeting, msg::kNoGreetingInTime);
    } catch (const ConnectionClosedGracefully&) {
      if (!connection_.PendingInput().Visible().empty()) throw;
      throw TlsModeError(TlsModeFailure::kNoGreeting, msg::kClosedBeforeSmtpGreeting);
    }
    if (LooksLikeTlsRecord(connection_.PendingInput().Visible())) {
      connection_.DropSocket();
      throw TlsModeError(TlsModeFailure::kTlsRecordAsGreeting, msg::kTlsRecordAsGreeting);
    }
  }
  ReadReply({220});
}

void SmtpClient::SecureConnection(TimeLimit limit) {
  const Deadline whole = Deadline::After(limit);
  SecuredTransport secured =
      tlsWrapper_(connection_.ReleaseIOHandler(), whole, connection_.GetReadTimeout());
  if (!secured.handler) throw TlsModeError(TlsModeFailure::kNoTlsWrapper, msg::kNoTlsWrapper);
  connection_.SetIOHandler(std::move(secured.handler));
  if (observer_) observer_->OnSecured(secured.details);
}

void SmtpClient::CheckNothingAfterStartTlsReply() {
  std::string early(connection_.PendingInput().Visible());
  IOHandler* handler = connection_.GetIOHandler();
  if (early.empty() && handler != nullptr && handler->WaitReadable(std::chrono::milliseconds(0))) {
    std::array<char, 256> block;
    const std::size_t received = handler->ReceiveBytes(block.data(), block.size());
    if (received == 0) {
      connection_.DropSocket();
      throw TlsError(TlsFailure::kHandshake, msg::kTlsClosedInHandshake);
    }
    early.assign(block.data(), received);
  }
  if (early.empty()) return;
  // The server now waits for a ClientHello: QUIT in plain text is no use.
  connection_.DropSocket();
  throw TlsModeError(
      TlsModeFailure::kDataAfterStartTls,
      FormatText(msg::kDataAfterStartTls, {PrintableExcerpt(early, kExcerptLength)}));
}

void SmtpClient::StartTls(TimeLimit limit, bool ehloAccepted) {
  step_ = SessionStep::kStartTls;
  if (!capabilities_.Has("STARTTLS")) {
    throw TlsModeError(TlsModeFailure::kStartTlsNotOffered,
                       ehloAccepted ? msg::kStartTlsNotOffered : msg::kStartTlsWithoutEhlo);
  }
  const int code = SendCommand("STARTTLS", kAnyReply);
  if (code != 220) {
    const std::vector<std::string>& text = LastReply().Text();
    const std::string first = text.empty() ? std::string() : text.front();
    throw TlsModeError(TlsModeFailure::kStartTlsRefused,
                       FormatText(msg::kStartTlsRefused, {LastReply().TextCode(),
                                                          PrintableExcerpt(first, kExcerptLength)}),
                       code);
  }
  CheckNothingAfterStartTlsReply();
  SecureConnection(limit);
  // What the server said before TLS may have been forged: learn it anew.
  Hello();
}

}  // namespace quillo
