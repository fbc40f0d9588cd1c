#include "smtp/smtp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socket_error_table.h"
#include "smtp_session.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::ScriptedIOHandler;

TEST(SmtpClient, DefaultsAndTheInvariantsOfItsSetters) {
  SmtpClient client;
  EXPECT_EQ(client.Port(), 25);
  EXPECT_TRUE(client.UseEhlo());
  EXPECT_EQ(client.AuthenticationType(), AuthMethod::atNone);
  EXPECT_TRUE(client.OfferedAuthSchemes().empty());
  EXPECT_FALSE(client.AuthDone());

  for (AuthMethod method : {AuthMethod::atLogin, AuthMethod::atPlain, AuthMethod::atXOAuth2,
                            AuthMethod::atOAuthBearer}) {
    client.SetUseEhlo(false);
    client.SetAuthenticationType(method);
    EXPECT_TRUE(client.UseEhlo());
    client.SetUseEhlo(false);
    EXPECT_EQ(client.AuthenticationType(), AuthMethod::atNone);
  }
  EXPECT_FALSE(client.IsAuthSchemeOffered(AuthMethod::atNone));
  EXPECT_EQ(client.AuthenticationFallback(), AuthFallback::kSkipSilently);

  // One secret at a time: a token replaces the password and the other way round.
  EXPECT_EQ(client.Credential(), CredentialKind::kPassword);
  client.SetPassword("pw");
  client.SetOAuthToken(Secret("tok"));
  EXPECT_EQ(client.Credential(), CredentialKind::kOAuthToken);
  EXPECT_EQ(client.OAuthToken(), "tok");
  EXPECT_EQ(client.Password(), "");
  client.SetPassword("pw");
  EXPECT_EQ(client.Credential(), CredentialKind::kPassword);
  EXPECT_EQ(client.OAuthToken(), "");
}

TEST(SmtpClient, AssignCopiesTheSettingsButNotTheSessionState) {
  SmtpClient source;
  source.SetAuthenticationType(AuthMethod::atLogin);
  source.SetHost("mx.example");
  source.SetMailAgent("agent");
  source.SetPassword("pw");
  source.SetPort(587);
  source.SetUsername("user");
  source.SetHeloName("source.example");
  SmtpClient target;
  target.SetUseEhlo(false);
  target.SetHeloName("target.example");
  target.Assign(source);
  EXPECT_EQ(target.AuthenticationType(), AuthMethod::atLogin);
  EXPECT_TRUE(target.UseEhlo());  // through the setter
  EXPECT_EQ(target.Host(), "mx.example");
  EXPECT_EQ(target.MailAgent(), "agent");
  EXPECT_EQ(target.Password(), "pw");
  EXPECT_EQ(target.Port(), 587);
  EXPECT_EQ(target.Username(), "user");
  EXPECT_EQ(target.HeloName(), "target.example");

  // A token and the fallback go across too, as a copy of their own.
  source.SetAuthentication(AuthSettingsFor(SaslMechanism::kXOAuth2, CredentialKind::kOAuthToken));
  source.SetOAuthToken("token");
  target.Assign(source);
  source.SetOAuthToken("changed");
  EXPECT_EQ(target.AuthenticationType(), AuthMethod::atXOAuth2);
  EXPECT_EQ(target.AuthenticationFallback(), AuthFallback::kFail);
  EXPECT_EQ(target.Credential(), CredentialKind::kOAuthToken);
  EXPECT_EQ(target.OAuthToken(), "token");
  EXPECT_EQ(target.Password(), "");
}

TEST(SmtpClient, EhloCarriesTheLocalHostNameWithoutAHeloName) {
  ScriptedIOHandler io;
  io.AddInput("220 ready\r\n250 ok\r\n");
  SmtpClient client;
  client.Connection().SetTransportFactory(io.Factory());
  client.Connect();
  EXPECT_EQ(io.Written(), "EHLO " + client.Connection().LocalHostName() + "\r\n");
}

TEST(SmtpClient, WithoutEhloSaysHeloAndLearnsNoSchemes) {
  ScriptedIOHandler io;
  SmtpClient client;
  client.SetUseEhlo(false);
  OpenSession(client, io, "250-hi\r\n250 AUTH LOGIN\r\n");
  EXPECT_EQ(io.Written(), "HELO client.test\r\n");
  EXPECT_TRUE(client.OfferedAuthSchemes().empty());
}

TEST(SmtpClient, AuthenticateWithoutAMethodSendsNothingButCountsAsDone) {
  ScriptedIOHandler io;
  SmtpClient client;
  OpenSession(client, io);
  const std::size_t opened = io.Written().size();
  EXPECT_FALSE(client.Authenticate());
  EXPECT_TRUE(client.AuthDone());
  EXPECT_EQ(io.Written().size(), opened);
}

TEST(SmtpClient, DisconnectWithoutAConnectionDoesNothing) {
  SmtpClient client;
  EXPECT_NO_THROW(client.Disconnect());
  ScriptedIOHandler io;
  io.Close();
  client.Connection().SetIOHandler(io.Handler());
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_EQ(io.Written(), "");
}

TEST(SmtpClient, FailedQuitStillClosesAndForgetsTheAuthentication) {
  ScriptedIOHandler io;
  SmtpClient client;
  OpenSession(client, io);
  client.Authenticate();
  io.SetFailOn(io.Operations() + 1, kWsaConnectionReset);
  try {
    client.Disconnect();
    ADD_FAILURE() << "the failed QUIT was not passed out";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.Number(), kWsaConnectionReset);
  }
  EXPECT_FALSE(client.AuthDone());
  EXPECT_FALSE(client.Connected());
}

// Outside text with a line break must not become a command of its own.
struct InjectionCase {
  const char* name;
  std::string from;
  std::string to;
  std::string bcc;
};

TEST(SmtpClient, AddressWithALineBreakWritesNothingAtAll) {
  const InjectionCase cases[] = {
      {"sender with CR LF", "a@example.org\r\nRCPT TO:<x@y>", "b@example.net", ""},
      {"recipient with LF", "a@example.org", "b@example.net\nDATA", ""},
      {"recipient with CR", "a@example.org", "b@example.net\rDATA", ""},
      {"blind copy with NUL", "a@example.org", "b@example.net", std::string("c@x\0y", 5)},
  };
  for (const InjectionCase& c : cases) {
    ScriptedIOHandler io;
    SmtpClient client;
    OpenSession(client, io);
    const std::string opened = io.Written();
    Message message;
    message.From().SetAddress(c.from);
    message.Recipients().Add().SetAddress(c.to);
    if (!c.bcc.empty()) message.BccList().Add().SetAddress(c.bcc);
    EXPECT_THROW(client.Send(message), UnsafeCommandText) << c.name;
    EXPECT_EQ(io.Written(), opened) << c.name;
    EXPECT_TRUE(client.Connected()) << c.name;
  }
}

TEST(SmtpClient, EveryCommandLineIsCheckedBeforeItIsWritten) {
  ScriptedIOHandler io;
  SmtpClient client;
  OpenSession(client, io);
  const std::string opened = io.Written();
  EXPECT_THROW(client.Verify("bob\r\nDATA"), UnsafeCommandText);
  EXPECT_THROW(client.Expand("list\nDATA"), UnsafeCommandText);
  EXPECT_THROW(client.SendCommand("NOOP\r\nQUIT", {250}), UnsafeCommandText);
  EXPECT_EQ(io.Written(), opened);

  ScriptedIOHandler other;
  other.Close();
  SmtpClient named;
  named.SetHeloName("client.test\r\nMAIL FROM:<x@y>");
  named.Connection().SetTransportFactory(other.Factory());
  EXPECT_THROW(named.Connect(), UnsafeCommandText);
  EXPECT_FALSE(other.Connected()) << "no connection is opened for a bad HELO name";
  EXPECT_EQ(other.Written(), "");
}

}  // namespace
}  // namespace quillo
