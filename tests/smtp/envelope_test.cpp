// The envelope apart from the message: its command lines, the xtext of DSN
// parameters, the transaction a Send leaves and the server's queue id.
#include "smtp/envelope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "smtp/smtp_client.h"
#include "smtp/transaction.h"
#include "smtp_session.h"
#include "support/scripted_io_handler.h"
#include "util/errors.h"

namespace quillo {
namespace {

// Parses the text or throws EnvelopeAddressError, so a bad address fails the test at once.
EnvelopeAddress Address(std::string_view text) {
  return EnvelopeAddress::Parse(text);
}

TEST(Envelope, WritesEachParameterOnceInItsPlace) {
  // set changes the envelope before the lines are written; mail and rcpt are the expected MAIL and
  // RCPT lines.
  struct Case {
    const char* name;
    std::function<void(Envelope&)> set;
    std::string mail;
    std::string rcpt;
  };
  // By the rows below, a default DsnNotify writes NOTIFY=NEVER, and the three flags stand for
  // SUCCESS, FAILURE and DELAY in that order.
  const DsnNotify never;
  const DsnNotify failureAndDelay{false, true, true};
  const DsnNotify all{true, true, true};
  const Case cases[] = {
      {"nothing set", [](Envelope&) {}, "MAIL FROM:<alice@example.org>",
       "RCPT TO:<bob@example.net>"},
      {"SIZE, BODY and SMTPUTF8 in that order",
       [](Envelope& e) {
         // Set in the reverse of the written order, so the row checks that MAIL puts SIZE, BODY
         // and SMTPUTF8 in order by itself.
         e.SetSmtpUtf8(true);
         e.SetBody(MailBody::kEightBitMime);
         e.SetSize(1234);
       },
       "MAIL FROM:<alice@example.org> SIZE=1234 BODY=8BITMIME SMTPUTF8",
       "RCPT TO:<bob@example.net>"},
      {"BODY=7BIT", [](Envelope& e) { e.SetBody(MailBody::kSevenBit); },
       "MAIL FROM:<alice@example.org> BODY=7BIT", "RCPT TO:<bob@example.net>"},
      {"RET and ENVID, the id as xtext",
       [](Envelope& e) {
         e.SetReturn(DsnReturn::kHeaders);
         // As xtext, the blank becomes +20, + becomes +2B and = becomes +3D, giving
         // batch+207+2Ba+3Db.
         e.SetEnvelopeId("batch 7+a=b");
       },
       "MAIL FROM:<alice@example.org> RET=HDRS ENVID=batch+207+2Ba+3Db",
       "RCPT TO:<bob@example.net>"},
      {"RET=FULL", [](Envelope& e) { e.SetReturn(DsnReturn::kFull); },
       "MAIL FROM:<alice@example.org> RET=FULL", "RCPT TO:<bob@example.net>"},
      {"NOTIFY=NEVER", [&](Envelope& e) { e.SetNotify(never); }, "MAIL FROM:<alice@example.org>",
       "RCPT TO:<bob@example.net> NOTIFY=NEVER"},
      {"NOTIFY of two events", [&](Envelope& e) { e.SetNotify(failureAndDelay); },
       "MAIL FROM:<alice@example.org>", "RCPT TO:<bob@example.net> NOTIFY=FAILURE,DELAY"},
      {"NOTIFY of all and ORCPT",
       [&](Envelope& e) {
         e.SetNotify(all);
         e.SetOriginalRecipients();
       },
       "MAIL FROM:<alice@example.org>",
       "RCPT TO:<bob@example.net> NOTIFY=SUCCESS,FAILURE,DELAY ORCPT=rfc822;bob@example.net"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope envelope(Address("alice@example.org"));
    envelope.AddRecipient(Address("bob@example.net"));
    c.set(envelope);
    EXPECT_EQ(envelope.MailCommand(), c.mail);
    EXPECT_EQ(envelope.RcptCommand(envelope.Recipients().front()), c.rcpt);
    // WithoutDsn drops NOTIFY and ORCPT from the RCPT line, whatever the row set.
    const Envelope plain = envelope.WithoutDsn();
    EXPECT_EQ(plain.RcptCommand(plain.Recipients().front()), "RCPT TO:<bob@example.net>");
  }
}

// ORCPT uses rfc822 with xtext for an all-ASCII address and utf-8 otherwise. In the utf-8 form
// each non-ASCII character, and also + and =, is written as \x{hex code point}. A quoted local
// part keeps its quotes and backslashes, and only its blank becomes +20.
TEST(Envelope, OriginalRecipientIsXTextOrUtf8AddrXText) {
  struct Case {
    std::string address;
    std::string orcpt;
  };
  const Case cases[] = {
      {"bob@example.net", "rfc822;bob@example.net"},
      {"bob+tag@example.net", "rfc822;bob+2Btag@example.net"},
      {"b=b@example.net", "rfc822;b+3Db@example.net"},
      {"\"b b\\\\\"@example.net", "rfc822;\"b+20b\\\\\"@example.net"},
      // Non-ASCII: the utf-8 type, each character as its code point.
      {"j\xC3\xB6rg@example.net", "utf-8;j\\x{F6}rg@example.net"},
      {"\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.test",
       "utf-8;\\x{7528}\\x{6237}@\\x{4F8B}\\x{5B50}.test"},
      {"j\xC3\xB6rg+x=y@example.net", "utf-8;j\\x{F6}rg\\x{2B}x\\x{3D}y@example.net"},
      {"\xF0\x9F\x93\xA7@example.net", "utf-8;\\x{1F4E7}@example.net"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(OriginalRecipientValue(Address(c.address)), c.orcpt);
  }
}

TEST(Envelope, EnvelopeIdMustBePrintableAsciiOfAtMostOneHundred) {
  Envelope envelope(Address("alice@example.org"));
  // Each of these throws EnvelopeParameterError: empty text, 101 bytes, CR LF, non-ASCII bytes and
  // a tab.
  for (const std::string& bad : {std::string(), std::string(101, 'x'), std::string("a\r\nRSET"),
                                 std::string("caf\xC3\xA9"), std::string("tab\there")}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(envelope.SetEnvelopeId(bad), EnvelopeParameterError);
  }
  // A refused id leaves the envelope without one.
  EXPECT_EQ(envelope.EnvelopeId(), std::nullopt);
  // Exactly 100 bytes is allowed, and ~ needs no xtext escape, so the id is written unchanged.
  envelope.SetEnvelopeId(std::string(100, '~'));
  EXPECT_EQ(envelope.MailCommand(), "MAIL FROM:<alice@example.org> ENVID=" + std::string(100, '~'));
}

TEST(Envelope, FromMessageTakesFromAndToCcBccInOrder) {
  Message message;
  FillMessage(message);
  // The test expects From as the reverse path and the message's three recipients, bob, carol and
  // dave, in this order.
  const Envelope envelope = Envelope::FromMessage(message);
  EXPECT_EQ(envelope.ReversePath().Path(), "<alice@example.org>");
  std::vector<std::string> paths;
  for (const EnvelopeRecipient& r : envelope.Recipients()) paths.push_back(r.address.Path());
  EXPECT_EQ(paths, (std::vector<std::string>{"<bob@example.net>", "<carol@example.net>",
                                             "<dave@example.net>"}));
  // A recipient whose text carries a parameter makes FromMessage throw instead of building the
  // envelope.
  message.BccList().Add().SetAddress("eve@example.net> NOTIFY=NEVER");
  EXPECT_THROW(Envelope::FromMessage(message), EnvelopeAddressError);
}

// By the rows, an id follows "queued as", matched in any letter case with trailing punctuation
// dropped, or follows an "id=" that starts a word; a later text line is searched too. An empty
// value, or msgid=, gives none.
TEST(Transaction, QueueIdOfTheFinalReply) {
  struct Case {
    std::vector<std::string> text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {{"2.0.0 Ok: queued as 4F3A2"}, "4F3A2"},
      {{"OK id=1abc-000123-AB"}, "1abc-000123-AB"},
      {{"2.0.0 OK id=1tQxyz-0001Ab-2c"}, "1tQxyz-0001Ab-2c"},
      {{"Message accepted for delivery (queued as ABC123.)"}, "ABC123"},
      {{"first line", "2.0.0 Ok: Queued As 9C1D"}, "9C1D"},
      {{"2.0.0 Ok"}, std::nullopt},
      {{"OK"}, std::nullopt},
      {{"2.0.0 msgid=abc accepted"}, std::nullopt},
      {{"queued as"}, std::nullopt},
      {{"id= nothing"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.back());
    Reply reply;
    reply.SetNumericCode(250);
    reply.SetText(c.text);
    EXPECT_EQ(QueueIdOf(reply), c.id);
  }
}

// Sends alice's message to bob and carol with the envelope set, over a server
// offering ehlo that releases each group of replies at one send of the
// client's.
struct SentEnvelope {
  std::optional<Transaction> transaction;
  // Every line passed to the client's warning handler during the send.
  std::vector<std::string> warnings;
  // The MAIL and RCPT lines written.
  std::vector<std::string> envelope;
};

SentEnvelope SendWith(std::string_view ehlo, const std::function<void(Envelope&)>& set,
                      const std::vector<std::string>& replyGroups,
                      PartialRefusal refusal = PartialRefusal::kAbandon) {
  test::ScriptedIOHandler io;
  SmtpClient client;
  SentEnvelope sent;
  client.SetOnWarning([&sent](std::string_view line) { sent.warnings.emplace_back(line); });
  client.SetRecipientRefusal(refusal);
  OpenSession(client, io, ehlo);
  // Each group is released at the client's next send, so a lock-step server needs one group per
  // command and a pipelining one takes a whole batch.
  for (const std::string& group : replyGroups) io.AddInputOnSend(group);
  Message message;
  FillMessage(message);
  Envelope envelope(Address("alice@example.org"));
  envelope.AddRecipient(Address("bob@example.net"));
  envelope.AddRecipient(Address("carol@example.net"));
  set(envelope);
  ComposedMessageSource source(message, "Quillo");
  sent.transaction = client.Send(envelope, source);
  const std::string& written = io.Written();
  for (std::size_t at = 0; at < written.size();) {
    // The last line may lack CRLF: find then returns npos, substr takes the rest, and the break
    // below ends the loop.
    const std::size_t end = written.find("\r\n", at);
    const std::string line = written.substr(at, end - at);
    if (line.starts_with("MAIL ") || line.starts_with("RCPT ")) sent.envelope.push_back(line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return sent;
}

// The lock-step replies of RSET, MAIL, two RCPTs, DATA, the message and QUIT.
const std::vector<std::string> kLockStep = {"250 ok\r\n", "250 ok\r\n",
                                            "250 ok\r\n", "250 ok\r\n",
                                            "354 go\r\n", "250 2.0.0 Ok: queued as 4F3A2\r\n",
                                            "221 bye\r\n"};

// The same DSN setter runs against a server that lists DSN and one that does not. Without DSN, the
// parameters are left out and a single warning naming DSN is given.
TEST(Transaction, DsnParametersGoOnlyToAServerOfferingDsn) {
  const auto dsn = [](Envelope& e) {
    e.SetReturn(DsnReturn::kHeaders);
    e.SetEnvelopeId("q1");
    e.SetNotify(DsnNotify{false, true, false});
    e.SetOriginalRecipients();
  };
  const SentEnvelope withDsn = SendWith("250-mx\r\n250 DSN\r\n", dsn, kLockStep);
  EXPECT_EQ(withDsn.envelope,
            (std::vector<std::string>{
                "MAIL FROM:<alice@example.org> RET=HDRS ENVID=q1",
                "RCPT TO:<bob@example.net> NOTIFY=FAILURE ORCPT=rfc822;bob@example.net",
                "RCPT TO:<carol@example.net> NOTIFY=FAILURE ORCPT=rfc822;carol@example.net"}));
  EXPECT_EQ(withDsn.warnings, std::vector<std::string>{});
  ASSERT_TRUE(withDsn.transaction);
  // The queue id comes from the final reply's text, 250 2.0.0 Ok: queued as 4F3A2.
  EXPECT_EQ(withDsn.transaction->QueueId(), "4F3A2");

  const std::vector<std::string> plain = {
      "MAIL FROM:<alice@example.org>", "RCPT TO:<bob@example.net>", "RCPT TO:<carol@example.net>"};
  const SentEnvelope withoutDsn = SendWith("250-mx\r\n250 8BITMIME\r\n", dsn, kLockStep);
  EXPECT_EQ(withoutDsn.envelope, plain);
  ASSERT_EQ(withoutDsn.warnings.size(), 1u);
  EXPECT_NE(withoutDsn.warnings.front().find("DSN"), std::string::npos);

  // A non-ASCII recipient under SMTPUTF8: its ORCPT as utf-8-addr-xtext.
  std::vector<std::string> threeRecipients = kLockStep;
  // A third recipient needs one more 250 among the RCPT replies.
  threeRecipients.insert(threeRecipients.begin() + 2, "250 ok\r\n");
  const SentEnvelope utf8 = SendWith(
      "250-mx\r\n250-DSN\r\n250 SMTPUTF8\r\n",
      [](Envelope& e) {
        e.AddRecipient(Address("j\xC3\xB6rg@example.net"));
        e.SetOriginalRecipients();
      },
      threeRecipients);
  // SMTPUTF8 is on the MAIL line although the setter never asked for it: the non-ASCII recipient,
  // with a server offering SMTPUTF8, brings it in.
  EXPECT_EQ(utf8.envelope,
            (std::vector<std::string>{
                "MAIL FROM:<alice@example.org> SMTPUTF8",
                "RCPT TO:<bob@example.net> ORCPT=rfc822;bob@example.net",
                "RCPT TO:<carol@example.net> ORCPT=rfc822;carol@example.net",
                "RCPT TO:<j\xC3\xB6rg@example.net> ORCPT=utf-8;j\\x{F6}rg@example.net"}));

  // Nothing asked, nothing said.
  const SentEnvelope none = SendWith(
      "250-mx\r\n250 8BITMIME\r\n", [](Envelope&) {}, kLockStep);
  EXPECT_EQ(none.envelope, plain);
  EXPECT_EQ(none.warnings, std::vector<std::string>{});
}

TEST(Transaction, NoParameterTheServerDidNotOffer) {
  const auto asked = [](Envelope& e) {
    e.SetSize(5);
    e.SetBody(MailBody::kEightBitMime);
    e.SetSmtpUtf8(true);
  };
  // A server offering none of SIZE, 8BITMIME and SMTPUTF8 gets a bare MAIL line.
  const SentEnvelope none = SendWith("250 mx\r\n", asked, kLockStep);
  EXPECT_EQ(none.envelope.front(), "MAIL FROM:<alice@example.org>");
  // SIZE is the message's own, not the caller's guess.
  const SentEnvelope all =
      SendWith("250-mx\r\n250-SIZE\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n", asked, kLockStep);
  EXPECT_TRUE(all.envelope.front().starts_with("MAIL FROM:<alice@example.org> SIZE="));
  // The trailing blank tells SIZE=5 apart from a value such as 512 that merely starts with 5.
  EXPECT_FALSE(all.envelope.front().starts_with("MAIL FROM:<alice@example.org> SIZE=5 "));
  EXPECT_TRUE(all.envelope.front().ends_with(" BODY=8BITMIME SMTPUTF8"));
}

TEST(Transaction, DsnRequiredFailsBeforeAnyCommandOfTheTransaction) {
  test::ScriptedIOHandler io;
  SmtpClient client;
  // kFail turns a missing DSN offer into an error instead of a dropped parameter.
  client.SetDsnUnavailable(DsnFallback::kFail);
  OpenSession(client, io, "250-mx\r\n250 PIPELINING\r\n");
  const std::size_t afterEhlo = io.Written().size();
  Message message;
  FillMessage(message);
  Envelope envelope = Envelope::FromMessage(message);
  // A default DsnNotify, written as NOTIFY=NEVER, already counts as a DSN request.
  envelope.SetNotify(DsnNotify{});
  ComposedMessageSource source(message, "Quillo");
  try {
    client.Send(envelope, source);
    ADD_FAILURE() << "sent without DSN";
  } catch (const DsnNotOffered& e) {
    // The error names the MAIL step, though nothing was sent for it.
    EXPECT_EQ(e.Step(), SessionStep::kMail);
  }
  // Not even RSET went out: the written bytes end where the session's did.
  EXPECT_EQ(io.Written().size(), afterEhlo);
}

// Bob is refused with 550 and carol is accepted with 251. Under kSendToAccepted the message still
// goes to carol, and both modes must record the same command and reply pairs.
TEST(Transaction, KeepsEveryReplyInLockStepAndPipelined) {
  const std::vector<std::string> envelopeReplies = {"250 reset\r\n", "250 sender\r\n",
                                                    "550 5.1.1 no bob\r\n",
                                                    "251 carol elsewhere\r\n", "354 go\r\n"};
  const std::string endReplies = "250 OK id=1abc-000123-AB\r\n221 bye\r\n";
  std::vector<std::string> lockStep = envelopeReplies;
  lockStep.push_back("250 OK id=1abc-000123-AB\r\n");
  lockStep.push_back("221 bye\r\n");
  std::string flight;
  for (const std::string& reply : envelopeReplies) flight += reply;
  // Pipelined, all five envelope replies arrive as one group at one send, and the end-of-data and
  // QUIT replies arrive as a second group.
  const std::vector<std::string> pipelined = {flight, endReplies};
  for (const bool pipelining : {false, true}) {
    SCOPED_TRACE(pipelining ? "pipelined" : "lock-step");
    const SentEnvelope sent = SendWith(
        pipelining ? "250-mx\r\n250 PIPELINING\r\n" : "250 mx\r\n", [](Envelope&) {},
        pipelining ? pipelined : lockStep, PartialRefusal::kSendToAccepted);
    ASSERT_TRUE(sent.transaction);
    const Transaction& t = *sent.transaction;
    std::vector<std::string> replies;
    // Each entry pairs a command line with its reply; the end of data is listed under the command
    // ".".
    for (const CommandReply& r : t.Replies()) {
      replies.push_back(r.command + " -> " + std::to_string(r.reply.NumericCode()));
    }
    EXPECT_EQ(replies, (std::vector<std::string>{
                           "RSET -> 250", "MAIL FROM:<alice@example.org> -> 250",
                           "RCPT TO:<bob@example.net> -> 550", "RCPT TO:<carol@example.net> -> 251",
                           "DATA -> 354", ". -> 250"}));
    ASSERT_EQ(t.AcceptedRecipients().size(), 1u);
    EXPECT_EQ(t.AcceptedRecipients().front().command, "RCPT TO:<carol@example.net>");
    ASSERT_EQ(t.RefusedRecipients().size(), 1u);
    EXPECT_EQ(t.RefusedRecipients().front().reply.NumericCode(), 550);
    ASSERT_TRUE(t.FinalReply());
    EXPECT_EQ(t.FinalReply()->NumericCode(), 250);
    // The queue id is read from the id= form of the final reply.
    EXPECT_EQ(t.QueueId(), "1abc-000123-AB");
  }
}

}  // namespace
}  // namespace quillo
