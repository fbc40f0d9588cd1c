/*
 * Unit tests of SmtpClient, mostly over a ScriptedIOHandler that queues server replies and records
 * every byte the client writes, and once over a real loopback ScriptedPeer. They cover the
 * settings and how they constrain each other, what Assign carries across, how the EHLO or HELO
 * name is chosen, and that bad addresses or command text are refused before anything goes out.
 * Several tests take io.Written() right after OpenSession and compare it again at the end, so one
 * equality proves no further byte was written.
 */
#include "smtp/smtp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/socket_error_table.h"
#include "smtp_session.h"
#include "support/scripted_peer.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::ScriptedIOHandler;

TEST(SmtpClient, DefaultsAndTheInvariantsOfItsSetters) {
  SmtpClient client;
  // Defaults: port 25, EHLO on, no auth method, no offered schemes and not yet authenticated.
  EXPECT_EQ(client.Port(), 25);
  EXPECT_TRUE(client.UseEhlo());
  EXPECT_EQ(client.AuthenticationType(), AuthMethod::atNone);
  EXPECT_TRUE(client.OfferedAuthSchemes().empty());
  EXPECT_FALSE(client.AuthDone());

  // For each real method, choosing it turns a disabled EHLO back on, and disabling EHLO afterward
  // drops the method to atNone. The two setters keep the rule that an auth method implies EHLO.
  for (AuthMethod method : {AuthMethod::atLogin, AuthMethod::atPlain, AuthMethod::atXOAuth2,
                            AuthMethod::atOAuthBearer}) {
    client.SetUseEhlo(false);
    client.SetAuthenticationType(method);
    EXPECT_TRUE(client.UseEhlo());
    client.SetUseEhlo(false);
    EXPECT_EQ(client.AuthenticationType(), AuthMethod::atNone);
  }
  // No EHLO reply has been read yet, and atNone in particular is reported as not offered.
  EXPECT_FALSE(client.IsAuthSchemeOffered(AuthMethod::atNone));
  // The default fallback is kSkipSilently; the Assign test shows AuthSettingsFor giving kFail
  // instead.
  EXPECT_EQ(client.AuthenticationFallback(), AuthFallback::kSkipSilently);

  // One secret at a time: a token replaces the password and the other way round.
  EXPECT_EQ(client.Credential(), CredentialKind::kPassword);
  client.SetPassword("pw");
  client.SetOAuthToken(Secret("tok"));
  EXPECT_EQ(client.Credential(), CredentialKind::kOAuthToken);
  EXPECT_EQ(client.OAuthToken(), "tok");
  // Setting the token empties the stored password rather than only switching the kind.
  EXPECT_EQ(client.Password(), "");
  client.SetPassword("pw");
  EXPECT_EQ(client.Credential(), CredentialKind::kPassword);
  // And setting the password again empties the token.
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
  // Assign copies through the setters, so source's atLogin turns target's disabled EHLO back on.
  target.Assign(source);
  EXPECT_EQ(target.AuthenticationType(), AuthMethod::atLogin);
  EXPECT_TRUE(target.UseEhlo());  // through the setter
  EXPECT_EQ(target.Host(), "mx.example");
  EXPECT_EQ(target.MailAgent(), "agent");
  EXPECT_EQ(target.Password(), "pw");
  EXPECT_EQ(target.Port(), 587);
  EXPECT_EQ(target.Username(), "user");
  // The HELO name is not copied: target keeps its own.
  EXPECT_EQ(target.HeloName(), "target.example");

  // A token and the fallback go across too, as a copy of their own.
  source.SetAuthentication(AuthSettingsFor(SaslMechanism::kXOAuth2, CredentialKind::kOAuthToken));
  source.SetOAuthToken("token");
  target.Assign(source);
  // Changing source after Assign leaves target's token as it was, so Assign copies the token's
  // value.
  source.SetOAuthToken("changed");
  EXPECT_EQ(target.AuthenticationType(), AuthMethod::atXOAuth2);
  // kFail comes from the settings AuthSettingsFor built, replacing target's default kSkipSilently.
  EXPECT_EQ(target.AuthenticationFallback(), AuthFallback::kFail);
  EXPECT_EQ(target.Credential(), CredentialKind::kOAuthToken);
  EXPECT_EQ(target.OAuthToken(), "token");
  EXPECT_EQ(target.Password(), "");
}

TEST(SmtpClient, WithoutAHeloNameEhloCarriesTheLocalHostNameOrAddress) {
  // A dotted host name is used as it is, a dotless one with a known local IPv4 address becomes an
  // address literal, and a dotless one with no local address is used bare.
  struct Case {
    const char* hostName;
    std::optional<IpAddress> local;
    const char* written;
  } cases[] = {
      {"mail.example.org", IpAddress{kAddressFamilyInet, "192.0.2.1"}, "EHLO mail.example.org\r\n"},
      {"vm", IpAddress{kAddressFamilyInet, "192.0.2.1"}, "EHLO [192.0.2.1]\r\n"},
      {"vm", std::nullopt, "EHLO vm\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedIOHandler io;
    io.SetLocalAddress(c.local);
    io.AddInput("220 ready\r\n250 ok\r\n");
    SmtpClient client;
    client.Connection().SetTransportFactory(io.Factory());
    // Replacing the host name source keeps the expected lines independent of the machine running
    // the test.
    client.SetHostNameSource([&c] { return std::string(c.hostName); });
    client.Connect();
    // Only the EHLO line is written: the greeting and the 250 are read, and no Disconnect sends
    // QUIT.
    EXPECT_EQ(io.Written(), c.written);
  }
  // Without a source of its own, the client asks the machine.
  ScriptedIOHandler io;
  io.AddInput("220 ready\r\n250 ok\r\n");
  SmtpClient client;
  client.Connection().SetTransportFactory(io.Factory());
  client.Connect();
  // The expected line is built from the connection's own LocalHostName, so this case holds
  // whatever the machine is called.
  EXPECT_EQ(io.Written(), "EHLO " + client.Connection().LocalHostName() + "\r\n");
}

TEST(SmtpClient, WithoutEhloSaysHeloAndLearnsNoSchemes) {
  ScriptedIOHandler io;
  SmtpClient client;
  client.SetUseEhlo(false);
  // Without EHLO, the reply that lists AUTH LOGIN answers HELO and is not parsed for capabilities.
  OpenSession(client, io, "250-hi\r\n250 AUTH LOGIN\r\n");
  EXPECT_EQ(io.Written(), "HELO client.test\r\n");
  EXPECT_TRUE(client.OfferedAuthSchemes().empty());
}

TEST(SmtpClient, AuthenticateWithoutAMethodSendsNothingButCountsAsDone) {
  ScriptedIOHandler io;
  SmtpClient client;
  OpenSession(client, io);
  const std::size_t opened = io.Written().size();
  // With atNone, Authenticate returns false yet marks the session done, and the size comparison
  // shows nothing was written.
  EXPECT_FALSE(client.Authenticate());
  EXPECT_TRUE(client.AuthDone());
  EXPECT_EQ(io.Written().size(), opened);
}

TEST(SmtpClient, DisconnectWithoutAConnectionDoesNothing) {
  SmtpClient client;
  // Disconnect is called first with no handler at all, then with a handler that is already closed;
  // neither throws, and neither writes a QUIT.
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
  // The failure is set on the next I/O operation after those done so far, which is the QUIT write.
  io.SetFailOn(io.Operations() + 1, kWsaConnectionReset);
  try {
    client.Disconnect();
    ADD_FAILURE() << "the failed QUIT was not passed out";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.Number(), kWsaConnectionReset);
  }
  // Even though QUIT failed and its SocketError passed out, the authentication is forgotten and
  // the connection closed.
  EXPECT_FALSE(client.AuthDone());
  EXPECT_FALSE(client.Connected());
}

// An address that cannot be written as one path, a line break included, is
// refused before anything is written: no outside text can add a command or a
// parameter of its own.
TEST(SmtpClient, AnAddressThatIsNoPathWritesNothingAtAll) {
  using F = EnvelopeFault;
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    // An empty bcc means no blind copy. The NUL case gives length 5 explicitly: built from a plain
    // literal, the string would end at the NUL.
    std::string bcc;
    EnvelopeFault fault;
  } cases[] = {
      {"sender with CR LF", "a@example.org\r\nRCPT TO:<x@y>", "b@example.net", "", F::kControl},
      {"recipient with LF", "a@example.org", "b@example.net\nDATA", "", F::kControl},
      {"recipient with CR", "a@example.org", "b@example.net\rDATA", "", F::kControl},
      {"blind copy with NUL", "a@example.org", "b@example.net", std::string("c@x\0y", 5),
       F::kControl},
      {"sender closing the path early", "a@b.example> RET=HDRS ENVID=x", "b@example.net", "",
       F::kClosingAngle},
      {"recipient with a parameter after the path", "a@example.org", "<b@example.net> NOTIFY=NEVER",
       "", F::kTrailingText},
      {"blind copy with a parameter after a blank", "a@example.org", "b@example.net",
       "c@example.net NOTIFY=NEVER", F::kBlank},
      {"unquoted blank in the local part", "a@example.org", "john doe@c.example", "", F::kBlank},
      {"no sender", "", "b@example.net", "", F::kEmpty},
      {"recipient without a domain", "a@example.org", "b@", "", F::kEmptyDomain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedIOHandler io;
    SmtpClient client;
    OpenSession(client, io);
    const std::string opened = io.Written();
    Message message;
    message.From().SetAddress(c.from);
    message.Recipients().Add().SetAddress(c.to);
    // Blind copies are checked like the visible recipients, although they appear in no header.
    if (!c.bcc.empty()) message.BccList().Add().SetAddress(c.bcc);
    try {
      client.Send(message);
      ADD_FAILURE() << "sent";
    } catch (const EnvelopeAddressError& e) {
      EXPECT_EQ(e.Fault(), c.fault);
    }
    // All addresses are checked before MAIL FROM, so even a bad blind copy after a good sender and
    // recipient leaves the transcript as it was after the opening.
    EXPECT_EQ(io.Written(), opened);
    // A refused address does not close the session.
    EXPECT_TRUE(client.Connected());
  }
}

TEST(DefaultHeloName, AHostNameWithoutADotGivesWayToTheAddressLiteral) {
  const IpAddress ipv4{kAddressFamilyInet, "192.0.2.1"};
  // Rules shown by the cases: a name containing a dot wins. A dotless or empty name with a local
  // address gives a literal: IPv4 in brackets, IPv6 with the "IPv6:" prefix and any zone such as
  // "%eth0" dropped. With no address the bare name stays.
  struct Case {
    const char* hostName;
    std::optional<IpAddress> local;
    const char* name;
  } cases[] = {
      {"mail.example.org", ipv4, "mail.example.org"},
      {"vm", ipv4, "[192.0.2.1]"},
      {"", ipv4, "[192.0.2.1]"},
      {"vm", IpAddress{kAddressFamilyInet6, "::1"}, "[IPv6:::1]"},
      {"vm", IpAddress{kAddressFamilyInet6, "2001:db8::5"}, "[IPv6:2001:db8::5]"},
      {"vm", IpAddress{kAddressFamilyInet6, "fe80::1%eth0"}, "[IPv6:fe80::1]"},
      {"vm", std::nullopt, "vm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultHeloName(c.hostName, c.local), c.name) << c.hostName;
  }
}

TEST(SmtpClient, EhloCarriesTheAddressLiteralWhenTheHostNameHasNoDot) {
  struct Case {
    test::LoopbackFamily family;
    const char* hostName;
    const char* ehlo;
  } cases[] = {
      {test::LoopbackFamily::kIpv4, "vm", "EHLO [127.0.0.1]"},
      {test::LoopbackFamily::kIpv4, "vm.example.org", "EHLO vm.example.org"},
      {test::LoopbackFamily::kIpv6, "vm", "EHLO [IPv6:::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ehlo);
    // The IPv6 case is skipped where the machine has no IPv6 loopback.
    if (c.family == test::LoopbackFamily::kIpv6 && !test::HasIpv6Loopback()) continue;
    // The peer sends the S lines and expects each C line exactly, so a wrong EHLO name shows as a
    // failure.
    test::ScriptedPeer peer({S("220 ready"), C(c.ehlo), S("250 ok"), C("QUIT")});
    peer.Start(c.family);
    SmtpClient client;
    client.SetHost(peer.Host());
    client.SetPort(peer.Port());
    // A ten-second read limit turns a stuck dialogue into an error instead of a wait with no end.
    client.Connection().SetReadTimeout(std::chrono::seconds(10));
    client.SetHostNameSource([&c] { return std::string(c.hostName); });
    client.Connect();
    client.Disconnect();
    // WaitFinished confirms the peer reached the end of its script; Failures lists every line that
    // did not match.
    ASSERT_TRUE(peer.WaitFinished());
    peer.Stop();
    EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
  }
}

TEST(SmtpClient, EveryCommandLineIsCheckedBeforeItIsWritten) {
  ScriptedIOHandler io;
  SmtpClient client;
  OpenSession(client, io);
  const std::string opened = io.Written();
  // Verify, Expand and SendCommand each refuse a CR or LF in their text with UnsafeCommandText,
  // and io.Written shows nothing was written for any of them.
  EXPECT_THROW(client.Verify("bob\r\nDATA"), UnsafeCommandText);
  EXPECT_THROW(client.Expand("list\nDATA"), UnsafeCommandText);
  EXPECT_THROW(client.SendCommand("NOOP\r\nQUIT", {250}), UnsafeCommandText);
  EXPECT_EQ(io.Written(), opened);

  ScriptedIOHandler other;
  other.Close();
  SmtpClient named;
  named.SetHeloName("client.test\r\nMAIL FROM:<x@y>");
  named.Connection().SetTransportFactory(other.Factory());
  // The HELO name is checked in Connect before the transport factory is used, so other never
  // connects and receives nothing.
  EXPECT_THROW(named.Connect(), UnsafeCommandText);
  EXPECT_FALSE(other.Connected()) << "no connection is opened for a bad HELO name";
  EXPECT_EQ(other.Written(), "");
}

}  // namespace
}  // namespace quillo
