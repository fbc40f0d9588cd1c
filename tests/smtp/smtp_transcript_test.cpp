// SMTP dialogues played in memory: the server's replies in, the exact client
// lines and the outcome out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::InMemoryScript;
using test::PeerStep;

// The base64 of the user name "alice" and of the password "secret".
constexpr const char* kUser64 = "YWxpY2U=";
constexpr const char* kPassword64 = "c2VjcmV0";

// Greeting, EHLO and the EHLO reply (raw lines).
std::vector<PeerStep> Opening(std::string_view ehloReply) {
  // S sends a single line, while test::Send passes its text as given, so an EHLO reply can span
  // several lines with their own CR LF.
  return {S("220 mx.example ESMTP"), C("EHLO client.test"), test::Send(ehloReply)};
}

// Concatenates the parts in order into one peer script.
std::vector<PeerStep> Script(std::initializer_list<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> script;
  for (const auto& part : parts) Append(script, part);
  return script;
}

const std::string kPlainEhlo = "250-mx.example\r\n250 HELP\r\n";
// AUTH is listed twice, once as "AUTH PLAIN LOGIN" and once as "AUTH=LOGIN". A later test expects
// the offered schemes {"PLAIN", "LOGIN"}, so the second form adds no duplicate.
const std::string kAuthEhlo = "250-mx.example\r\n250-AUTH PLAIN LOGIN\r\n250 AUTH=LOGIN\r\n";

struct TranscriptCase {
  const char* name;
  AuthMethod auth;
  std::vector<PeerStep> script;  // ends with QUIT: the message's, or Disconnect's
  int failureCode;               // 0: Send succeeds; else the ReplyError's code
};

TEST(SmtpTranscript, SendRunsTheDialogueLineByLine) {
  // The server prompts with 334 twice; the client answers with kUser64 and then kPassword64.
  const std::vector<PeerStep> login = {C("AUTH LOGIN"),       S("334 VXNlcm5hbWU6"), C(kUser64),
                                       S("334 UGFzc3dvcmQ6"), C(kPassword64),        S("235 ok")};
  // CData takes every body line up to and including the lone ".".
  const std::vector<PeerStep> data = {C("DATA"), S("354 go ahead"), CData(), S("250 queued")};
  const std::vector<PeerStep> quit = {C("QUIT")};
  // quit leaves QUIT unanswered, sent answers it with 221. Successful cases end with either one,
  // so a missing 221 is not a failure.
  const std::vector<PeerStep> sent = {C("QUIT"), S("221 bye")};
  // Each Send begins with RSET, before AUTH and before the envelope.
  const std::vector<PeerStep> rset = {C("RSET"), S("250 ok")};
  // "LOGIN not offered" relies on the default kSkipSilently fallback: Send goes on without any
  // AUTH line. In "first recipient rejected", no RCPT follows the 550.
  const TranscriptCase cases[] = {
      {"without authentication", AuthMethod::atNone,
       Script({Opening(kPlainEhlo), rset, EnvelopeSteps(), data, sent}), 0},
      {"with AUTH LOGIN", AuthMethod::atLogin,
       Script({Opening(kAuthEhlo), rset, login, EnvelopeSteps(), data, sent}), 0},
      {"EHLO 502, then HELO 250", AuthMethod::atNone,
       Script({{S("220 old.example"), C("EHLO client.test"), S("502 not implemented"),
                C("HELO client.test"), S("250 hello")},
               rset,
               EnvelopeSteps(),
               data,
               quit}),
       0},
      {"LOGIN not offered: no AUTH line at all", AuthMethod::atLogin,
       Script({Opening("250-mx.example\r\n250 AUTH PLAIN CRAM-MD5\r\n"), rset, EnvelopeSteps(),
               data, quit}),
       0},
      {"RSET answered 500 does not stop the transaction", AuthMethod::atNone,
       Script({Opening(kPlainEhlo),
               {C("RSET"), S("500 unknown command")},
               EnvelopeSteps(),
               data,
               quit}),
       0},
      {"password rejected", AuthMethod::atLogin,
       Script({Opening(kAuthEhlo),
               rset,
               {C("AUTH LOGIN"), S("334 VXNlcm5hbWU6"), C(kUser64), S("334 UGFzc3dvcmQ6"),
                C(kPassword64), S("535 5.7.8 authentication failed")},
               quit}),
       535},
      {"sender rejected", AuthMethod::atNone,
       Script({Opening(kPlainEhlo), rset, {C("MAIL FROM:<alice@example.org>"), S("553 no")}, quit}),
       553},
      {"first recipient rejected: the others are not tried", AuthMethod::atNone,
       Script({Opening(kPlainEhlo),
               rset,
               {C("MAIL FROM:<alice@example.org>"), S("250 ok"), C("RCPT TO:<bob@example.net>"),
                S("550 no such user")},
               quit}),
       550},
      {"DATA rejected", AuthMethod::atNone,
       Script(
           {Opening(kPlainEhlo), rset, EnvelopeSteps(), {C("DATA"), S("503 bad sequence")}, quit}),
       503},
      {"end of data rejected", AuthMethod::atNone,
       Script({Opening(kPlainEhlo),
               rset,
               EnvelopeSteps(),
               {C("DATA"), S("354 go ahead"), CData(), S("554 message refused")},
               quit}),
       554},
  };
  for (const TranscriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryScript script(c.script);
    SmtpClient client;
    client.SetAuthenticationType(c.auth);
    client.SetUsername("alice");
    client.SetPassword("secret");
    ConnectInMemory(client, script);
    Message message;
    FillMessage(message);
    int code = 0;
    try {
      // Send with its default ending closes the session after a sent message; the success scripts
      // expect its QUIT.
      client.Send(message);
    } catch (const ReplyError& e) {
      code = e.ReplyCode();
      // Even when the password is rejected, the error text must not contain kPassword64.
      EXPECT_EQ(std::string(e.what()).find(kPassword64), std::string::npos);
    }
    EXPECT_EQ(code, c.failureCode);
    // A rejected step leaves the session open for the caller to close; a
    // sent message ends it.
    EXPECT_EQ(client.Connected(), c.failureCode != 0);
    // After a failure, the QUIT the failure scripts end with is written here; after a success,
    // Disconnect finds the session already closed.
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.AuthDone());
    // An empty Failures list means every client line matched its expected step, in order.
    EXPECT_EQ(script.Failures(), std::vector<std::string>{});
  }
}

TEST(SmtpTranscript, AuthenticatesOnceAndSetsXMailerOncePerConnection) {
  const std::vector<PeerStep> data = {C("DATA"), S("354 go ahead"), CData(), S("250 queued")};
  const std::vector<PeerStep> rset = {C("RSET"), S("250 ok")};
  InMemoryScript script(
      Script({Opening(kAuthEhlo),
              rset,
              {C("AUTH LOGIN"), S("334 x"), C(kUser64), S("334 y"), C(kPassword64), S("235 ok")},
              EnvelopeSteps(),
              data,
              rset,
              EnvelopeSteps(),
              data,
              rset,
              EnvelopeSteps(),
              data,
              {C("QUIT")}}));
  SmtpClient client;
  client.SetAuthenticationType(AuthMethod::atLogin);
  client.SetUsername("alice");
  client.SetPassword("secret");
  client.SetMailAgent("Quillo test agent");
  ConnectInMemory(client, script);
  EXPECT_EQ(client.OfferedAuthSchemes(), (std::vector<std::string>{"PLAIN", "LOGIN"}));
  Message message;
  FillMessage(message);
  // kStayOpen keeps the connection for the next Send; the third Send uses the default and ends
  // with QUIT.
  client.Send(message, AfterMessage::kStayOpen);
  // AUTH appears once in the script: later Sends on the same connection skip it.
  EXPECT_TRUE(client.AuthDone());
  client.Send(message, AfterMessage::kStayOpen);
  // The X-Mailer header is added to what goes out, never to the caller's message.
  EXPECT_TRUE(message.ExtraHeaders().Empty()) << "Send only reads the message";
  // An empty mail agent removes an X-Mailer the message carries.
  message.ExtraHeaders().SetHeader("X-Mailer", "the caller's own");
  client.SetMailAgent("");
  client.Send(message);
  client.Disconnect();
  EXPECT_EQ(script.Failures(), std::vector<std::string>{});

  // The header went out once in each of the first two messages, not in the third.
  std::vector<std::string> dataPhases;
  std::string received = script.Received();
  // Each "DATA\r\n" found starts a substring, and DataPhaseOf cuts it down to the bytes up to the
  // end-of-data line.
  for (std::size_t at = received.find("DATA\r\n"); at != std::string::npos;
       at = received.find("DATA\r\n", at + 1)) {
    dataPhases.push_back(DataPhaseOf(received.substr(at)));
  }
  ASSERT_EQ(dataPhases.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& phase = dataPhases[i];
    // The leading CR LF makes this match a whole header line.
    const std::size_t first = phase.find("\r\nX-Mailer: Quillo test agent\r\n");
    EXPECT_EQ(first != std::string::npos, i < 2) << i;
    EXPECT_EQ(phase.find("X-Mailer: the caller"), std::string::npos) << i;
    if (first != std::string::npos) {
      // Searching from first + 3 starts inside the match found, so only a second X-Mailer line
      // could be found.
      EXPECT_EQ(phase.find("X-Mailer", first + 3), std::string::npos) << i;
    }
    // The blank line ends the headers, the body line ".dot" is sent doubled as "..dot", and the
    // lone "." ends the data.
    EXPECT_NE(phase.find("\r\n\r\nHello\r\n..dot\r\n.\r\n"), std::string::npos) << phase;
  }
}

struct ConnectFailureCase {
  const char* name;
  std::vector<PeerStep> script;
  int replyCode;         // the ReplyError's code; 0: the peer's close passes out
  std::string received;  // everything the client sent
};

// A failure after the TCP connect closes the session (with QUIT while the
// connection stands) before it passes out.
TEST(SmtpTranscript, ConnectFailuresCloseTheSession) {
  // The close cases expect nothing written, because no QUIT is sent once the connection is gone.
  // Close before the greeting may come out as TlsModeError kNoGreeting, and "+OK" as a malformed
  // reply; both count as code 0.
  const ConnectFailureCase cases[] = {
      {"greeting rejected", {S("554 no service"), C("QUIT")}, 554, "QUIT\r\n"},
      {"EHLO and HELO rejected",
       {S("220 old.example"), C("EHLO client.test"), S("500 what"), C("HELO client.test"),
        S("550 go away"), C("QUIT")},
       550,
       "EHLO client.test\r\nHELO client.test\r\nQUIT\r\n"},
      {"server closes during the greeting", {test::Send("220 mx"), test::CloseConnection()}, 0, ""},
      {"server closes before the greeting", {test::CloseConnection()}, 0, ""},
      {"a greeting that is no reply", {S("+OK POP3 ready"), C("QUIT")}, 0, "QUIT\r\n"},
  };
  for (const ConnectFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryScript script(c.script);
    SmtpClient client;
    // code starts at -1, which matches no case, so a Connect that succeeds fails the comparison.
    int code = -1;
    try {
      ConnectInMemory(client, script);
    } catch (const ReplyError& e) {
      code = e.ReplyCode();
    } catch (const ConnectionClosedGracefully&) {
      code = 0;
    } catch (const TlsModeError& e) {
      EXPECT_EQ(e.Failure(), TlsModeFailure::kNoGreeting);
      code = 0;
    } catch (const MalformedReply&) {
      code = 0;
    }
    EXPECT_EQ(code, c.replyCode);
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.AuthDone());
    // Every failure leaves the client unconnected, unauthenticated and with no schemes remembered.
    EXPECT_TRUE(client.OfferedAuthSchemes().empty());
    EXPECT_EQ(script.Received(), c.received);
    EXPECT_EQ(script.Failures(), std::vector<std::string>{});
  }
}

TEST(SmtpTranscript, VerifyReturnsTheMailboxAndExpandKeepsTheList) {
  InMemoryScript script({S("220 mx"), C("EHLO client.test"), S("250 mx"), C("VRFY bob"),
                         S("250 Bob Builder <bob@example.net>"), C("EXPN staff"),
                         test::Send("250-Ann <ann@example.net>\r\n250 Bo <bo@example.net>\r\n"),
                         C("VRFY nobody"), S("252 cannot verify"), C("QUIT")});
  SmtpClient client;
  ConnectInMemory(client, script);
  // Verify returns the text of its 250 reply.
  EXPECT_EQ(client.Verify("bob"), "Bob Builder <bob@example.net>");
  client.Expand("staff");
  // LastReply keeps one entry per reply line, without the code.
  EXPECT_EQ(client.LastReply().Text(),
            (std::vector<std::string>{"Ann <ann@example.net>", "Bo <bo@example.net>"}));
  try {
    client.Verify("nobody");
    ADD_FAILURE() << "252 was accepted";
  } catch (const ReplyError& e) {
    // A 252 is not accepted by Verify; it passes out as a ReplyError carrying that code.
    EXPECT_EQ(e.ReplyCode(), 252);
  }
  client.Disconnect();
  EXPECT_EQ(script.Failures(), std::vector<std::string>{});
}

// LastCommand names the command a failure answered, as the transcript shows
// it, also once Disconnect has written QUIT.
TEST(SmtpTranscript, LastCommandIsTheOneTheFailureAnswered) {
  const std::vector<PeerStep> rset = {C("RSET"), S("250 ok")};
  struct Case {
    const char* name;
    AuthMethod auth;
    std::vector<PeerStep> script;
    std::string lastCommand;
  } cases[] = {
      {"greeting rejected", AuthMethod::atNone, {S("554 no"), C("QUIT")}, ""},
      {"HELO rejected",
       AuthMethod::atNone,
       {S("220 old"), C("EHLO client.test"), S("500 what"), C("HELO client.test"), S("550 no"),
        C("QUIT")},
       "HELO client.test"},
      {"recipient rejected", AuthMethod::atNone,
       Script({Opening(kPlainEhlo),
               rset,
               {C("MAIL FROM:<alice@example.org>"), S("250 ok"), C("RCPT TO:<bob@example.net>"),
                S("550 no")},
               {C("QUIT")}}),
       "RCPT TO:<bob@example.net>"},
      {"password rejected", AuthMethod::atLogin,
       Script({Opening(kAuthEhlo),
               rset,
               {C("AUTH LOGIN"), S("334 x"), C(kUser64), S("334 y"), C(kPassword64), S("535 no")},
               {C("QUIT")}}),
       "<password>"},
      {"end of data rejected", AuthMethod::atNone,
       Script({Opening(kPlainEhlo),
               rset,
               EnvelopeSteps(),
               {C("DATA"), S("354 go ahead"), CData(), S("554 refused")},
               {C("QUIT")}}),
       "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryScript script(c.script);
    SmtpClient client;
    client.SetAuthenticationType(c.auth);
    client.SetUsername("alice");
    client.SetPassword("secret");
    try {
      ConnectInMemory(client, script);
      Message message;
      FillMessage(message);
      client.Send(message);
      ADD_FAILURE() << "no failure";
    } catch (const ReplyError&) {
    }
    EXPECT_EQ(client.LastCommand(), c.lastCommand);
    client.Disconnect();
    // The QUIT Disconnect writes does not replace LastCommand.
    EXPECT_EQ(client.LastCommand(), c.lastCommand);
    EXPECT_EQ(script.Failures(), std::vector<std::string>{});
  }
}

// Addresses of the injection reports: each goes out as one path, its
// quoted local part quoted, or is refused before anything is written; never
// does any part of it become an ESMTP parameter.
TEST(SmtpTranscript, EnvelopeAddressesGoOutAsOnePathOrNotAtAll) {
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    std::vector<PeerStep> envelope;  // empty: refused before anything is written
  } cases[] = {
      {"parameters after the sender", "a@b.example> RET=HDRS ENVID=x", "bob@example.net", {}},
      {"parameters inside a quoted local part",
       "alice@example.org",
       "<\"victim@c.example> NOTIFY=NEVER ORCPT=rfc822;\"@x>",
       {C("MAIL FROM:<alice@example.org>"), S("250 ok"),
        C("RCPT TO:<\"victim@c.example> NOTIFY=NEVER ORCPT=rfc822;\"@x>"), S("250 ok")}},
      {"a quoted local part with a blank",
       "alice@example.org",
       "\"john doe\"@c.example",
       {C("MAIL FROM:<alice@example.org>"), S("250 ok"), C("RCPT TO:<\"john doe\"@c.example>"),
        S("250 ok")}},
      {"quotes and backslashes escaped",
       "\"a\\\"b\\\\c\"@example.org",
       "bob@example.net",
       {C("MAIL FROM:<\"a\\\"b\\\\c\"@example.org>"), S("250 ok"), C("RCPT TO:<bob@example.net>"),
        S("250 ok")}},
      {"needless quotes dropped, display name ignored",
       "Alice <\"alice\"@example.org>",
       "bob@example.net",
       {C("MAIL FROM:<alice@example.org>"), S("250 ok"), C("RCPT TO:<bob@example.net>"),
        S("250 ok")}},
      {"a parameter after a blank", "alice@example.org", "bob@example.net NOTIFY=NEVER", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerStep> script = Opening(kPlainEhlo);
    // A refused case expects QUIT right after the opening, with not even RSET, so the addresses
    // are checked before Send writes anything.
    if (!c.envelope.empty()) {
      Append(script, {C("RSET"), S("250 ok")});
      Append(script, c.envelope);
      Append(script, {C("DATA"), S("354 go ahead"), CData(), S("250 queued")});
    }
    Append(script, {C("QUIT")});
    InMemoryScript memory(script);
    SmtpClient client;
    ConnectInMemory(client, memory);
    Message message;
    message.From().SetAddress(c.from);
    message.Recipients().Add().SetAddress(c.to);
    message.SetBody({"Hello"});
    bool refused = false;
    try {
      client.Send(message);
    } catch (const EnvelopeAddressError&) {
      refused = true;
    }
    // Refusal must happen exactly where the case has no envelope steps.
    EXPECT_EQ(refused, c.envelope.empty());
    client.Disconnect();
    EXPECT_EQ(memory.Failures(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quillo
