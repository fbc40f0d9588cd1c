// The mail transaction of the SMTP session: RSET, authentication when due,
// MAIL FROM, RCPT TO, DATA, the message and the end of data.
#include <string>
#include <vector>

#include "message/body_plan.h"
#include "message/message_client.h"
#include "smtp/envelope_address.h"
#include "smtp/smtp_client.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::string_view kEndOfData = ".\r\n";

// The recipient addresses of every RCPT TO: To, Cc and Bcc, in that order.
template <class Visit>
void ForEachRecipient(const Message& message, Visit&& visit) {
  for (const EmailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (std::size_t i = 0; i < list->Count(); ++i) visit(list->Items(i).Address());
  }
}

// The parameters after the reverse path of MAIL FROM, each with its leading
// blank: what the body and the addresses need of the server.
std::string MailFromParameters(const BodyPlan& plan, bool smtpUtf8) {
  std::string parameters;
  if (plan.encoding == BodyEncoding::kEightBit) parameters += " BODY=8BITMIME";
  if (smtpUtf8) parameters += " SMTPUTF8";
  return parameters;
}

}  // namespace

bool SmtpClient::NeedsSmtpUtf8(const Message& message) const {
  bool needed = false;
  auto check = [&](const std::string& address) {
    if (!EnvelopeAddress::Parse(address).NeedsSmtpUtf8()) return;
    if (!capabilities_.Has("SMTPUTF8")) {
      throw SmtpUtf8NotOffered(FormatText(msg::kSmtpUtf8NotOffered, {address}), address);
    }
    needed = true;
  };
  check(message.From().Address());
  ForEachRecipient(message, check);
  return needed;
}

void SmtpClient::Send(const Message& message) {
  // Every path is built from a parsed address, and all of them before
  // anything is written: no text of the caller's can add a parameter to
  // MAIL or RCPT, and a bad address writes nothing at all.
  const std::string reversePath = EnvelopeAddress::Parse(message.From().Address()).Path();
  std::vector<std::string> forwardPaths;
  ForEachRecipient(message, [&forwardPaths](const std::string& address) {
    forwardPaths.push_back(EnvelopeAddress::Parse(address).Path());
  });
  const bool smtpUtf8 = NeedsSmtpUtf8(message);
  const BodyPlan plan = PlanMessageBody(message, capabilities_.Has("8BITMIME"));
  SendCommand("RSET", kAnyReply);
  if (AuthenticationDue()) Authenticate();
  SendCommand("MAIL FROM:" + reversePath + MailFromParameters(plan, smtpUtf8), {250});
  for (const std::string& path : forwardPaths) SendCommand("RCPT TO:" + path, {250, 251});
  SendCommand("DATA", {354});
  {
    WorkSpan span(connection_, WorkMode::wmWrite, 0);
    MessageClient writer(connection_, static_cast<std::size_t>(connection_.SendBufferSize()));
    writer.SetMailer(mailAgent_);
    writer.SetBodyPlan(plan);
    writer.SetOnStatus(
        [this](std::string_view text) { connection_.NotifyStatus(Status::hsStatusText, {text}); });
    writer.WriteMessage(message);
    // The last bytes of the message leave together with the end-of-data line.
    writer.Finish(kEndOfData);
    if (observer_) observer_->OnMessage(writer.Produced());
  }
  NoteCommand(".");
  ReadReply({250});
}

}  // namespace quillo
