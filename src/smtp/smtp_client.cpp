#include "smtp/smtp_client.h"

#include <algorithm>
#include <exception>

#include "coders/base64_encoder.h"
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
    throw MailError(msg::kLineBreakInCommand);
  }
}

SmtpClient::SmtpClient() {
  SetPort(25);
}

void SmtpClient::SetAuthenticationType(AuthMethod method) {
  authenticationType_ = method;
  if (method == AuthMethod::atLogin) useEhlo_ = true;
}

void SmtpClient::SetUseEhlo(bool useEhlo) {
  useEhlo_ = useEhlo;
  if (!useEhlo) authenticationType_ = AuthMethod::atNone;
}

int16_t SmtpClient::SendCommand(std::string_view command, ReplyCodes accepted) {
  CheckCommandText(command);
  return MessageClient::SendCommand(command, accepted);
}

void SmtpClient::Connect(int timeoutMs) {
  CheckCommandText(heloName_);
  MessageClient::Connect(timeoutMs);
  try {
    ReadReply({220});
    offeredAuthSchemes_.clear();
    const std::string name = heloName_.empty() ? LocalHostName() : heloName_;
    if (useEhlo_ && SendCommand("EHLO " + name, -1) == 250) {
      CollectAuthSchemes(LastReply().Text(), offeredAuthSchemes_);
      return;
    }
    SendCommand("HELO " + name, 250);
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
    SendCommand("AUTH LOGIN", 334);
    SendCommand(EncodeOnce<Base64Encoder>(Username()), 334);
    SendCommand(EncodeOnce<Base64Encoder>(Password()), 235);
    done = true;
  }
  authDone_ = true;
  return done;
}

void SmtpClient::Disconnect() {
  std::exception_ptr failure;
  try {
    if (Connected()) WriteLine("QUIT");
  } catch (...) {
    failure = std::current_exception();
  }
  authDone_ = false;
  MessageClient::Disconnect();
  if (failure) std::rethrow_exception(failure);
}

void SmtpClient::Send(Message& message) {
  // All checked first, so that a bad address writes nothing at all.
  CheckCommandText(message.From().Address());
  ForEachRecipient(message, CheckCommandText);
  SendCommand("RSET", -1);
  if (authenticationType_ != AuthMethod::atNone && IsAuthSchemeOffered(authenticationType_) &&
      !authDone_) {
    Authenticate();
  }
  SendCommand("MAIL FROM:<" + message.From().Address() + ">", 250);
  ForEachRecipient(message, [this](const std::string& address) {
    SendCommand("RCPT TO:<" + address + ">", {250, 251});
  });
  SendCommand("DATA", 354);
  message.ExtraHeaders().SetHeader("X-Mailer", mailAgent_);
  {
    // The last bytes of the message leave together with the end-of-data line.
    DataPhase data(*this);
    WriteMessage(message, false);
    data.Finish(kEndOfData);
  }
  ReadReply({250});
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
