#include "smtp/smtp_client.h"

#include <algorithm>
#include <exception>

#include "coders/base64_encoder.h"
#include "message/message_client.h"
#include "smtp/auth_schemes.h"
#include "util/errors.h"
#include "util/messages.h"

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

}  // namespace

void CheckCommandText(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw UnsafeCommandText();
  }
}

SmtpClient::SmtpClient() {
  connection_.SetPort(25);
}

void SmtpClient::SetAuthenticationType(AuthMethod method) {
  authenticationType_ = method;
  if (method == AuthMethod::atLogin) useEhlo_ = true;
}

void SmtpClient::SetUseEhlo(bool useEhlo) {
  useEhlo_ = useEhlo;
  if (!useEhlo) authenticationType_ = AuthMethod::atNone;
}

int SmtpClient::SendCommand(std::string_view command, ReplyCodes accepted) {
  CheckCommandText(command);
  return connection_.SendCommand(command, accepted);
}

int SmtpClient::SendCommand(std::string_view command, AnyReply) {
  CheckCommandText(command);
  return connection_.SendCommand(command, kAnyReply);
}

void SmtpClient::Connect(TimeLimit limit) {
  CheckCommandText(heloName_);
  connection_.Connect(limit);
  try {
    connection_.ReadReply({220});
    offeredAuthSchemes_.clear();
    const std::string name = heloName_.empty() ? connection_.LocalHostName() : heloName_;
    if (useEhlo_ && SendCommand("EHLO " + name, kAnyReply) == 250) {
      CollectAuthSchemes(LastReply().Text(), offeredAuthSchemes_);
      return;
    }
    SendCommand("HELO " + name, {250});
  } catch (...) {
    // A failure of this Disconnect replaces the first one.
    Disconnect();
    throw;
  }
}

bool SmtpClient::IsAuthSchemeOffered(AuthMethod method) const {
  if (method != AuthMethod::atLogin) return false;
  return std::find(offeredAuthSchemes_.begin(), offeredAuthSchemes_.end(), "LOGIN") !=
         offeredAuthSchemes_.end();
}

bool SmtpClient::Authenticate() {
  bool done = false;
  if (authenticationType_ == AuthMethod::atLogin) {
    SendCommand("AUTH LOGIN", {334});
    SendCommand(EncodeOnce<Base64Encoder>(username_), {334});
    SendCommand(EncodeOnce<Base64Encoder>(password_), {235});
    done = true;
  }
  authDone_ = true;
  return done;
}

void SmtpClient::Disconnect() {
  std::exception_ptr failure;
  try {
    if (connection_.Connected()) connection_.WriteLine("QUIT");
  } catch (...) {
    failure = std::current_exception();
  }
  authDone_ = false;
  connection_.Disconnect();
  if (failure) std::rethrow_exception(failure);
}

void SmtpClient::Send(const Message& message) {
  // All checked first, so that a bad address writes nothing at all.
  CheckCommandText(message.From().Address());
  ForEachRecipient(message, CheckCommandText);
  SendCommand("RSET", kAnyReply);
  if (authenticationType_ != AuthMethod::atNone && IsAuthSchemeOffered(authenticationType_) &&
      !authDone_) {
    Authenticate();
  }
  SendCommand("MAIL FROM:<" + message.From().Address() + ">", {250});
  ForEachRecipient(message, [this](const std::string& address) {
    SendCommand("RCPT TO:<" + address + ">", {250, 251});
  });
  SendCommand("DATA", {354});
  {
    WorkSpan span(connection_, WorkMode::wmWrite, 0);
    MessageClient writer(connection_, static_cast<std::size_t>(connection_.SendBufferSize()));
    writer.SetMailer(mailAgent_);
    writer.SetOnStatus(
        [this](std::string_view text) { connection_.NotifyStatus(Status::hsStatusText, {text}); });
    writer.WriteMessage(message);
    // The last bytes of the message leave together with the end-of-data line.
    writer.Finish(kEndOfData);
  }
  connection_.ReadReply({250});
}

std::string SmtpClient::Verify(std::string_view name) {
  SendCommand("VRFY " + std::string(name), {250, 251});
  const std::vector<std::string>& text = LastReply().Text();
  return text.empty() ? std::string() : text.front();
}

void SmtpClient::Expand(std::string_view name) {
  SendCommand("EXPN " + std::string(name), {250, 251});
}

void SmtpClient::Assign(const SmtpClient& source) {
  SetAuthenticationType(source.AuthenticationType());
  SetHost(source.Host());
  SetMailAgent(source.MailAgent());
  SetPassword(source.Password());
  SetPort(source.Port());
  SetUsername(source.Username());
}

}  // namespace quillo
