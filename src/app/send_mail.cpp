#include "app/send_mail.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/body_file.h"
#include "app/command_line.h"
#include "message/message.h"
#include "net/socket_error_table.h"
#include "smtp/smtp_client.h"
#include "util/errors.h"

namespace quillo {
namespace {

constexpr int kReplyAuthenticationRejected = 535;

bool HoldsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The one place where failures become result codes.
int Classify(const std::exception_ptr& failure, int result) {
  try {
    std::rethrow_exception(failure);
  } catch (const SocketError& e) {
    if (e.Number() == kWsaNoData) return kFailedInSession;
  } catch (const ReplyError& e) {
    if (e.ReplyCode() == kReplyAuthenticationRejected) return kAuthenticationRejected;
  } catch (...) {
  }
  return result;
}

void FillMessage(Message& message, std::string_view sender, std::string_view recipients,
                 std::string_view bodyFile, std::string_view subject) {
  const std::string from(sender);
  message.Sender().SetText(from + " <" + from + ">");
  message.ReplyTo().SetAddressesText(from);
  message.SetSubject(subject);
  message.From().SetAddress(from);
  message.Recipients().SetAddressesText(recipients);
  message.SetBodySource(OpenBodyFile(std::string(bodyFile)));
  message.RawHeaders().SetHeader("X-Library", kIdentification);
}

}  // namespace

SendOptions SendOptionsFromEnvironment() {
  SendOptions options;
  const char* value = std::getenv("QUILLO_TIMEOUT");
  if (value == nullptr || *value == '\0') return options;
  long long seconds = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return options;
    seconds = seconds * 10 + (*p - '0');
    if (seconds > 2'000'000) return options;  // beyond what a millisecond int holds
  }
  if (seconds == 0) return options;
  options.readTimeout = std::chrono::seconds(seconds);
  options.connectTimeout = options.readTimeout;
  return options;
}

int SendMail(std::string_view sender, std::string_view recipients, std::string_view bodyFile,
             std::string_view host, std::string_view subject, std::string_view user,
             std::string_view password, const SendOptions& options) {
  // Outside input must not be able to write SMTP commands of its own.
  if (HoldsLineBreak(sender) || HoldsLineBreak(recipients)) return kFailedBeforeSession;

  int result = kFailedBeforeSession;
  try {
    Message message;
    SmtpClient client;
    // Each command and each gathered block of the message leaves in one send,
    // so Nagle's algorithm could only hold the last block of a message back
    // until the server's delayed acknowledgement, about 40 ms.
    client.Connection().SetUseNagle(false);
    const ServerAddress server = ParseServerAddress(host);
    client.SetHost(server.host);
    client.SetPort(server.port);
    client.SetMailAgent(kIdentification);
    client.Connection().SetReadTimeout(options.readTimeout);
    if (!user.empty() && !password.empty()) {
      client.SetAuthenticationType(AuthMethod::atLogin);
      client.SetUsername(user);
      client.SetPassword(password);
    }
    FillMessage(message, sender, recipients, bodyFile, subject);

    std::exception_ptr failure;
    try {
      client.Connect(options.connectTimeout);
      result = kFailedInSession;
      client.Send(message);
      result = kSent;
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      client.Disconnect();
    } catch (...) {
      failure = std::current_exception();  // a teardown failure takes the place of the first
    }
    if (failure) result = Classify(failure, result);
  } catch (...) {
    result = Classify(std::current_exception(), result);
  }
  return result;
}

}  // namespace quillo
