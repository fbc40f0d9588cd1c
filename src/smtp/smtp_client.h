// The SMTP client: opens a session (greeting, EHLO or HELO, the offered
// authentication schemes), authenticates with AUTH LOGIN, runs mail
// transactions, VRFY and EXPN, and closes the session with QUIT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message/message.h"
#include "message/message_client.h"

namespace quillo {

enum class AuthMethod { atNone, atLogin };

// Every command goes through SendCommand, which refuses a command line
// holding CR, LF or NUL with MailError (msg::kLineBreakInCommand) before
// writing anything, so no outside text can add a command of its own.
// Rejected replies raise ReplyError with the server's code; connection
// failures pass out unchanged.
class SmtpClient : public MessageClient {
 public:
  // Port 25, EHLO, no authentication.
  SmtpClient();

  // atLogin also switches UseEhlo on.
  AuthMethod AuthenticationType() const { return authenticationType_; }
  void SetAuthenticationType(AuthMethod method);
  // The "X-Mailer" text Send puts into the message; empty removes the header.
  const std::string& MailAgent() const { return mailAgent_; }
  void SetMailAgent(std::string_view agent) { mailAgent_ = agent; }
  // The name for EHLO and HELO; empty: the local host name.
  const std::string& HeloName() const { return heloName_; }
  void SetHeloName(std::string_view name) { heloName_ = name; }
  // Off also sets AuthenticationType to atNone.
  bool UseEhlo() const { return useEhlo_; }
  void SetUseEhlo(bool useEhlo);
  // The schemes of the last EHLO reply, upper-case, each once.
  const std::vector<std::string>& OfferedAuthSchemes() const { return offeredAuthSchemes_; }
  // Authenticate has run on this connection.
  bool AuthDone() const { return authDone_; }

  // TCP connect, greeting 220, EHLO (any reply; 250 opens the session) and
  // else HELO 250. Throws MailError for a HeloName holding CR, LF or NUL
  // before connecting. A failure after the TCP connect (ReplyError, a lost
  // connection) first runs Disconnect, which sends QUIT while the
  // connection stands.
  void Connect(int timeoutMs = -1) override;
  // For atLogin: whether the server offered LOGIN; false for atNone.
  bool IsAuthSchemeOffered(AuthMethod method) const;
  // AUTH LOGIN for atLogin (334, 334, 235); true when it ran. Sets AuthDone,
  // also for atNone. Throws ReplyError (535: rejected); AuthDone then stays.
  virtual bool Authenticate();
  // Writes QUIT (no reply read) while connected, then closes; AuthDone
  // becomes false even when QUIT fails, whose failure then passes out.
  void Disconnect() override;

  // One mail transaction: RSET, AUTH when configured, offered and not done,
  // MAIL FROM, RCPT TO for the To, Cc and Bcc addresses in order, DATA, the
  // message with "X-Mailer" set to MailAgent, and the end-of-data line,
  // which must be answered 250. Throws MailError before writing anything
  // when the sender or a recipient address holds CR, LF or NUL.
  virtual void Send(Message& message);
  // VRFY (250 or 251); returns the text of the reply's first line.
  virtual std::string Verify(std::string_view name);
  // EXPN (250 or 251); the expansion stays in LastReply's Text.
  virtual void Expand(std::string_view name);

  // Copies AuthenticationType (through its setter), Host, MailAgent,
  // Password, Port and Username.
  void Assign(const SmtpClient& source);

  using MessageClient::SendCommand;
  // Refuses a command line holding CR, LF or NUL (MailError), then writes
  // it and reads the reply.
  int16_t SendCommand(std::string_view command, ReplyCodes accepted) override;

 private:
  AuthMethod authenticationType_ = AuthMethod::atNone;
  std::string mailAgent_;
  std::string heloName_;
  std::vector<std::string> offeredAuthSchemes_;
  bool useEhlo_ = true;
  bool authDone_ = false;
};

// Throws MailError (msg::kLineBreakInCommand) when text holds CR, LF or NUL.
void CheckCommandText(std::string_view text);

}  // namespace quillo
