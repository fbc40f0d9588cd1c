// STARTTLS and implicit TLS in the SMTP session, played in memory: the plain
// dialogue on one script, the encrypted one on a second behind FakeTls.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fake_tls.h"
#include "net/socket_error_table.h"
#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::FakeTls;
using test::InMemoryScript;
using test::PeerStep;
using namespace std::chrono_literals;

// The base64 of the user name "alice" and of the password "secret".
constexpr const char* kUser64 = "YWxpY2U=";
constexpr const char* kPassword64 = "c2VjcmV0";

// The default EHLO reply, offering both AUTH LOGIN and STARTTLS.
const std::string kOffersStartTls = "250-mx.example\r\n250-AUTH LOGIN\r\n250 STARTTLS\r\n";

// Greeting, EHLO and its reply.
std::vector<PeerStep> Opening(std::string_view ehloReply = kOffersStartTls) {
  return {S("220 mx.example ESMTP"), C("EHLO client.test"), test::Send(ehloReply)};
}

std::vector<PeerStep> Script(std::initializer_list<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> script;
  for (const auto& part : parts) Append(script, part);
  return script;
}

// A client set up to authenticate with AUTH LOGIN in the given mode over
// FakeTls, connecting to the plain script.
void Prepare(SmtpClient& client, TlsMode mode, FakeTls& tls, InMemoryScript& plain) {
  // Sets everything but does not connect: each test calls Connect itself.
  client.SetAuthenticationType(AuthMethod::atLogin);
  client.SetUsername("alice");
  client.SetPassword("secret");
  client.SetEncryption(mode);
  // The encrypted dialogue runs against FakeTls's own script, which tls.Secure() exposes, and the
  // plain one against plain.
  client.SetTlsWrapper(tls.Wrapper());
  client.Connection().SetTransportFactory(plain.Io().Factory());
  client.SetHeloName(kHeloName);
}

// The whole encrypted session of one message after authentication.
std::vector<PeerStep> MailAfterTls(std::string_view ehloReply, bool authenticates) {
  // The client must say EHLO again over TLS, since the capabilities heard before it do not count.
  // The session ends with QUIT and no reply.
  std::vector<PeerStep> script = {C("EHLO client.test"), test::Send(ehloReply), C("RSET"),
                                  S("250 ok")};
  if (authenticates) {
    Append(script, {C("AUTH LOGIN"), S("334 VXNlcm5hbWU6"), C(kUser64), S("334 UGFzc3dvcmQ6"),
                    C(kPassword64), S("235 ok")});
  }
  Append(script, EnvelopeSteps());
  Append(script, {C("DATA"), S("354 go ahead"), CData(), S("250 queued"), C("QUIT")});
  return script;
}

// Records the dialogue as it is shown, the moment of encryption included.
class RecordingObserver : public TranscriptObserver {
 public:
  void OnCommand(std::string_view line) override { events.push_back("C " + std::string(line)); }
  // Only the reply code is recorded, as in "S 220".
  void OnReply(const Reply& reply) override { events.push_back("S " + reply.TextCode()); }
  void OnMessage(uint64_t) override { events.push_back("message"); }
  void OnSecured(const TlsDetails& details) override {
    events.push_back("secured " + details.version + " " + details.cipher + " " +
                     details.peerSubject);
  }
  std::vector<std::string> events;
};

struct FailureCase {
  const char* name;
  std::vector<PeerStep> plain;
  std::optional<TlsModeFailure> failure;  // none: a TlsError
  int replyCode;                          // TlsModeError::ReplyCode
  std::string sent;                       // everything written in plain text
  // How many TLS handshakes the case expects.
  int handshakes;
};

// Whatever goes wrong on the way to TLS, the client stops: no AUTH, no mail
// command, nothing after an accepted STARTTLS, and the reason is typed.
TEST(StartTls, EveryFailureStopsBeforeAuthAndMail) {
  const std::string ehlo = "EHLO client.test\r\n";
  // Only a 220 accepts STARTTLS: the 250 case is refused and carries code 250. HELO's "250
  // STARTTLS" is not read as a capability. Bytes after the 220 stop the client before any
  // handshake. Only the bogus-220 case reaches a handshake.
  const FailureCase cases[] = {
      {"not offered", Script({Opening("250-mx.example\r\n250 AUTH LOGIN\r\n"), {C("QUIT")}}),
       TlsModeFailure::kStartTlsNotOffered, 0, ehlo + "QUIT\r\n", 0},
      {"EHLO refused, HELO accepted",
       {S("220 mx"), C("EHLO client.test"), S("502 no"), C("HELO client.test"), S("250 STARTTLS"),
        C("QUIT")},
       TlsModeFailure::kStartTlsNotOffered,
       0,
       ehlo + "HELO client.test\r\nQUIT\r\n",
       0},
      {"454", Script({Opening(), {C("STARTTLS"), S("454 4.7.0 TLS not available"), C("QUIT")}}),
       TlsModeFailure::kStartTlsRefused, 454, ehlo + "STARTTLS\r\nQUIT\r\n", 0},
      {"502", Script({Opening(), {C("STARTTLS"), S("502 5.5.1 unknown command"), C("QUIT")}}),
       TlsModeFailure::kStartTlsRefused, 502, ehlo + "STARTTLS\r\nQUIT\r\n", 0},
      {"a 250 is no 220", Script({Opening(), {C("STARTTLS"), S("250 ok"), C("QUIT")}}),
       TlsModeFailure::kStartTlsRefused, 250, ehlo + "STARTTLS\r\nQUIT\r\n", 0},
      {"replies injected after the 220 in one write",
       Script({Opening(),
               {C("STARTTLS"), test::Send("220 Ready\r\n250-x\r\n250 AUTH LOGIN\r\n"),
                test::Stall()}}),
       TlsModeFailure::kDataAfterStartTls, 0, ehlo + "STARTTLS\r\n", 0},
      {"a partial line after the 220",
       Script({Opening(), {C("STARTTLS"), test::Send("220 Ready\r\n250-x"), test::Stall()}}),
       TlsModeFailure::kDataAfterStartTls, 0, ehlo + "STARTTLS\r\n", 0},
      {"bogus 220: the handshake fails",
       Script({Opening(), {C("STARTTLS"), S("220 Ready"), test::Stall()}}), std::nullopt, 0,
       ehlo + "STARTTLS\r\n", 1},
      {"the server closes after the 220", Script({Opening(), {C("STARTTLS"), S("220 Ready")}}),
       std::nullopt, 0, ehlo + "STARTTLS\r\n", 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryScript plain(c.plain);
    // FailWith makes the handshake fail, so the EHLO steps in the FakeTls script are never
    // reached.
    FakeTls tls({C("EHLO client.test"), S("250 AUTH LOGIN")});
    tls.FailWith(TlsError(TlsFailure::kPlainTextPeer, "plain text"));
    SmtpClient client;
    Prepare(client, TlsMode::kStartTls, tls, plain);
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const TlsModeError& e) {
      ASSERT_TRUE(c.failure.has_value()) << e.what();
      EXPECT_EQ(e.Failure(), *c.failure) << e.what();
      EXPECT_EQ(e.ReplyCode(), c.replyCode);
    } catch (const TlsError& e) {
      EXPECT_FALSE(c.failure.has_value()) << e.what();
    }
    EXPECT_EQ(plain.Received(), c.sent);
    EXPECT_EQ(tls.Handshakes(), c.handshakes);
    // Nothing reached the encrypted channel in any case.
    EXPECT_EQ(tls.Secure().Received(), "");
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.AuthDone());
  }
}

// Bytes that arrive after the 220 in a receive of their own are caught too:
// they are readable at once when the handshake would begin.
TEST(StartTls, InjectedRepliesReadableAtOnceAreRefused) {
  const std::string greeting = "220 mx\r\n";
  const std::string starttls = "220 Ready\r\n";
  const std::string injected = "250 AUTH LOGIN\r\n";
  InMemoryScript plain({S("220 mx"), C("EHLO client.test"), test::Send(kOffersStartTls),
                        C("STARTTLS"), test::Send(starttls + injected), test::Stall()});
  // One receive per reply: the injected line stays on the transport.
  plain.Io().SetFragmentSizes({greeting.size(), kOffersStartTls.size(), starttls.size(), 1000});
  FakeTls tls({});
  SmtpClient client;
  Prepare(client, TlsMode::kStartTls, tls, plain);
  try {
    client.Connect();
    ADD_FAILURE() << "connected";
  } catch (const TlsModeError& e) {
    EXPECT_EQ(e.Failure(), TlsModeFailure::kDataAfterStartTls);
    // The error quotes the unexpected line.
    EXPECT_NE(std::string(e.what()).find("\"250 AUTH LOGIN\""), std::string::npos) << e.what();
  }
  EXPECT_EQ(tls.Handshakes(), 0);
  EXPECT_EQ(plain.Received(), "EHLO client.test\r\nSTARTTLS\r\n");
}

struct SecondListCase {
  const char* name;
  std::string before;  // the EHLO reply in plain text
  std::string after;   // the EHLO reply over TLS
  bool authenticates;
  std::vector<std::string> schemes;
};

// Only what the server says over TLS counts; STARTTLS is never sent twice.
TEST(StartTls, OnlyTheCapabilitiesSaidOverTlsCount) {
  const SecondListCase cases[] = {
      {"AUTH offered only after TLS, STARTTLS offered again",
       "250-mx.example\r\n250 STARTTLS\r\n",
       "250-mx.example\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n",
       true,
       {"PLAIN", "LOGIN"}},
      {"AUTH offered only before TLS",
       "250-mx.example\r\n250-AUTH LOGIN\r\n250 STARTTLS\r\n",
       "250-mx.example\r\n250 HELP\r\n",
       false,
       {}},
  };
  for (const SecondListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain script stalls after the 220, so anything more in plain text would go unanswered.
    InMemoryScript plain(Script({Opening(c.before), {C("STARTTLS"), S("220 go"), test::Stall()}}));
    FakeTls tls(MailAfterTls(c.after, c.authenticates));
    SmtpClient client;
    RecordingObserver observer;
    client.SetTranscriptObserver(&observer);
    Prepare(client, TlsMode::kStartTls, tls, plain);
    client.Connect();
    EXPECT_TRUE(client.Secure());
    // The schemes come from the EHLO over TLS only: {"PLAIN", "LOGIN"} in the first case, and none
    // in the second although the plain EHLO offered LOGIN.
    EXPECT_EQ(client.OfferedAuthSchemes(), c.schemes);
    EXPECT_EQ(client.ServerCapabilities().Has("AUTH"), c.authenticates);
    Message message;
    FillMessage(message);
    client.Send(message);
    // With no AUTH offered, the default kSkipSilently fallback lets Send go on without
    // authenticating.
    EXPECT_EQ(client.AuthDone(), c.authenticates);
    client.Disconnect();
    EXPECT_EQ(plain.Received(), "EHLO client.test\r\nSTARTTLS\r\n");
    EXPECT_EQ(plain.Failures(), std::vector<std::string>{});
    EXPECT_EQ(tls.Secure().Failures(), std::vector<std::string>{});
    // The first case offers STARTTLS again over TLS, and it is still not sent.
    EXPECT_EQ(tls.Secure().Received().find("STARTTLS"), std::string::npos);
    ASSERT_GE(observer.events.size(), 6u);
    // The first six events are the plain dialogue, then the secured event with the version, cipher
    // and subject FakeTls reports.
    EXPECT_EQ(
        std::vector<std::string>(observer.events.begin(), observer.events.begin() + 6),
        (std::vector<std::string>{"S 220", "C EHLO client.test", "S 250", "C STARTTLS", "S 220",
                                  "secured TLSv1.3 TLS_AES_128_GCM_SHA256 CN=mx.example"}));
  }
}

TEST(ImplicitTls, HandshakeComesBeforeTheGreetingAndEverythingIsEncrypted) {
  InMemoryScript plain({test::Stall()});
  FakeTls tls(Script(
      {{S("220 mx.example ESMTP")}, MailAfterTls("250-mx.example\r\n250 AUTH LOGIN\r\n", true)}));
  SmtpClient client;
  RecordingObserver observer;
  client.SetTranscriptObserver(&observer);
  Prepare(client, TlsMode::kImplicit, tls, plain);
  // The 1500 ms read limit becomes the handshake's limit on each wait, while the four-second
  // connect limit bounds the whole handshake.
  client.Connection().SetReadTimeout(1500ms);
  client.Connect(4s);
  EXPECT_EQ(tls.Handshakes(), 1);
  EXPECT_EQ(tls.LastEachWait(), TimeLimit(1500ms));
  ASSERT_TRUE(tls.LastWhole().Remaining().has_value());
  EXPECT_LE(*tls.LastWhole().Remaining(), 4s);
  // The secured event comes first, so the handshake ran before the greeting was read.
  EXPECT_EQ(observer.events.front(), "secured TLSv1.3 TLS_AES_128_GCM_SHA256 CN=mx.example");
  Message message;
  FillMessage(message);
  client.Send(message);
  client.Disconnect();
  // In implicit mode not a single byte goes out in plain text.
  EXPECT_EQ(plain.Received(), "");
  EXPECT_EQ(tls.Secure().Failures(), std::vector<std::string>{});
}

// The same plain-text answer to a ClientHello: with implicit TLS (step
// kConnect) the port may want STARTTLS, with STARTTLS the server is broken.
// The step tells them apart; the text stays the session's fact.
TEST(ImplicitTls, PlainTextAnswerCarriesTheStepItCameIn) {
  for (TlsMode mode : {TlsMode::kImplicit, TlsMode::kStartTls}) {
    SCOPED_TRACE(static_cast<int>(mode));
    InMemoryScript plain(
        mode == TlsMode::kImplicit
            ? std::vector<PeerStep>{test::Stall()}
            : Script({Opening(), {C("STARTTLS"), S("220 go ahead"), test::Stall()}}));
    FakeTls tls({});
    tls.FailWith(TlsError(TlsFailure::kPlainTextPeer,
                          "The server answered in plain text where TLS was expected: \"220 mx\""));
    SmtpClient client;
    Prepare(client, mode, tls, plain);
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kPlainTextPeer);
      const std::string text = e.what();
      EXPECT_NE(text.find("\"220 mx\""), std::string::npos) << text;
      EXPECT_EQ(text.find("--"), std::string::npos) << text;
      // The step records where the plain-text answer came: kConnect for implicit TLS, kStartTls
      // after STARTTLS.
      EXPECT_EQ(e.Step(),
                mode == TlsMode::kImplicit ? SessionStep::kConnect : SessionStep::kStartTls);
    }
    EXPECT_FALSE(client.Connected());
  }
}

struct GreetingCase {
  const char* name;
  TlsMode mode;
  std::vector<PeerStep> plain;
  std::optional<TlsModeFailure> failure;  // none: ReadTimeout or the close itself
};

// A greeting that is a TLS record, or none at all where TLS may be spoken,
// points at the other mode; nothing is sent to such a port.
TEST(StartTls, GreetingThatSuggestsTlsFromTheFirstByte) {
  // The explicit length 7 keeps the zero byte inside the string, where a plain literal would end.
  const std::string alert("\x15\x03\x03\x00\x02\x02\x32", 7);
  // Silence or a close before any greeting gives kNoGreeting in both modes. A partial greeting
  // gives ReadTimeout or ConnectionClosedGracefully instead.
  const GreetingCase cases[] = {
      {"silent port, STARTTLS", TlsMode::kStartTls, {test::Stall()}, TlsModeFailure::kNoGreeting},
      {"silent port, plain text", TlsMode::kNone, {test::Stall()}, TlsModeFailure::kNoGreeting},
      {"closed before the greeting, STARTTLS",
       TlsMode::kStartTls,
       {test::CloseConnection()},
       TlsModeFailure::kNoGreeting},
      {"closed before the greeting, plain text",
       TlsMode::kNone,
       {test::CloseConnection()},
       TlsModeFailure::kNoGreeting},
      {"closed after part of a greeting, plain text",
       TlsMode::kNone,
       {test::Send("220 mx"), test::CloseConnection()},
       std::nullopt},
      {"greeting cut short, STARTTLS",
       TlsMode::kStartTls,
       {test::Send("220 mx"), test::Stall()},
       std::nullopt},
      {"TLS record, STARTTLS",
       TlsMode::kStartTls,
       {test::Send(alert), test::Stall()},
       TlsModeFailure::kTlsRecordAsGreeting},
      {"TLS record, plain text",
       TlsMode::kNone,
       {test::Send(alert), test::CloseConnection()},
       TlsModeFailure::kTlsRecordAsGreeting},
  };
  for (const GreetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryScript plain(c.plain);
    FakeTls tls({});
    SmtpClient client;
    Prepare(client, c.mode, tls, plain);
    // A 10 ms read limit makes the stalled cases end quickly.
    client.Connection().SetReadTimeout(10ms);
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const TlsModeError& e) {
      ASSERT_TRUE(c.failure.has_value()) << e.what();
      EXPECT_EQ(e.Failure(), *c.failure);
      // Each failure here is reported at the greeting step, with nothing written and no handshake
      // attempted.
      EXPECT_EQ(e.Step(), SessionStep::kGreeting);
      EXPECT_EQ(std::string(e.what()).find("--"), std::string::npos) << e.what();
      EXPECT_EQ(plain.Received(), "");
    } catch (const ReadTimeout& e) {
      EXPECT_FALSE(c.failure.has_value());
      EXPECT_EQ(e.Step(), SessionStep::kGreeting);
    } catch (const ConnectionClosedGracefully& e) {
      EXPECT_FALSE(c.failure.has_value());
      EXPECT_EQ(e.Step(), SessionStep::kGreeting);
    }
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(tls.Handshakes(), 0);
  }
}

// In a TLS mode nothing but EHLO, HELO and STARTTLS leaves on a channel that
// is not encrypted, whatever calls the client gets; the refusal names only
// the verb, never what follows it.
TEST(StartTls, NoOtherCommandLeavesOnAPlainChannel) {
  {
    SCOPED_TRACE("a mode chosen after a plain connect");
    InMemoryScript plain({S("220 mx"), C("EHLO client.test"), S("250 AUTH LOGIN"), C("QUIT")});
    FakeTls tls({});
    SmtpClient client;
    Prepare(client, TlsMode::kNone, tls, plain);
    client.Connect();
    // Choosing STARTTLS after a plain connect makes every later command check the channel.
    client.SetEncryption(TlsMode::kStartTls);
    Message message;
    FillMessage(message);
    EXPECT_THROW(client.Send(message), TlsModeError);
    EXPECT_THROW(client.Authenticate(), TlsModeError);
    try {
      client.SendCommand("AUTH PLAIN AGFsaWNlAHNlY3JldA==", {235});
      ADD_FAILURE() << "AUTH sent in plain text";
    } catch (const TlsModeError& e) {
      EXPECT_EQ(e.Failure(), TlsModeFailure::kNotSecure);
      // The error names the verb AUTH but not its argument.
      EXPECT_EQ(std::string(e.what()).find("AGFsaWNl"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("AUTH"), std::string::npos) << e.what();
    }
    // Disconnect still writes QUIT, which the plain script expects.
    client.Disconnect();
    EXPECT_EQ(plain.Failures(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a wrapper that does not encrypt");
    InMemoryScript plain(Script({Opening(), {C("STARTTLS"), S("220 go"), test::Stall()}}));
    FakeTls tls({C("EHLO client.test"), S("250 AUTH LOGIN"), C("QUIT")});
    // The wrapper hands back a channel that is not encrypted, so an accepted STARTTLS alone does
    // not let mail commands out.
    tls.ReturnUnencrypted();
    SmtpClient client;
    Prepare(client, TlsMode::kStartTls, tls, plain);
    client.Connect();
    Message message;
    FillMessage(message);
    EXPECT_THROW(client.Send(message), TlsModeError);
    client.Disconnect();
    EXPECT_EQ(tls.Secure().Failures(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("no wrapper at all");
    InMemoryScript plain({S("220 mx")});
    SmtpClient client;
    client.SetEncryption(TlsMode::kImplicit);
    client.Connection().SetTransportFactory(plain.Io().Factory());
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const TlsModeError& e) {
      EXPECT_EQ(e.Failure(), TlsModeFailure::kNoTlsWrapper);
    }
    // A LastRequest port of 0 shows the factory was never asked to connect: the missing wrapper is
    // found first.
    EXPECT_EQ(plain.Io().LastRequest().port, 0) << "no connection is opened";
  }
}

// A transport failure at any step of the way to TLS passes out, and never
// lets AUTH or the mail transaction out in plain text.
TEST(StartTls, TransportFailureAtEveryStepKeepsAuthOffThePlainChannel) {
  // Run n fails on the n-th plain I/O operation, so each run breaks one step later than the one
  // before.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    InMemoryScript plain(Script({Opening(), {C("STARTTLS"), S("220 go"), test::Stall()}}));
    plain.Io().SetFailOn(n, kWsaConnectionReset);
    FakeTls tls(MailAfterTls("250 AUTH LOGIN\r\n", true));
    SmtpClient client;
    Prepare(client, TlsMode::kStartTls, tls, plain);
    bool connected = false;
    try {
      client.Connect();
      connected = true;
      Message message;
      FillMessage(message);
      client.Send(message);
      client.Disconnect();
    } catch (const SocketError& e) {
      EXPECT_EQ(e.Number(), kWsaConnectionReset);
    }
    const std::string sent = plain.Received();
    EXPECT_EQ(sent.find("AUTH"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("MAIL"), std::string::npos) << sent;
    if (connected) {
      // Once Connect succeeds, the whole run must complete, which means n lay beyond every plain
      // operation and the failure never fired.
      EXPECT_GT(n, plain.Io().Operations()) << "the failure was not passed out";
      EXPECT_EQ(tls.Secure().Failures(), std::vector<std::string>{});
      break;
    }
    // Caps the loop at 50 runs in case no run ever gets through.
    ASSERT_LT(n, 50);
  }
}

}  // namespace
}  // namespace quillo
