// The shortened dialogue: PIPELINING (the envelope and DATA in one send,
// QUIT with the end of the message), CHUNKING (BDAT chunks, none before the
// envelope's replies), recipients refused in part, replies out of step, and
// SIZE (the announced size and the limit), played in memory with the send of
// every write recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "support/scripted_io_handler.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::ScriptedIOHandler;

// Capability sets as multiline EHLO replies, the last line with a space after the code:
// kPipelining offers only PIPELINING, kChunking only CHUNKING, kBoth both.
const std::string kPipelining = "250-mx.example\r\n250 PIPELINING\r\n";
const std::string kChunking = "250-mx.example\r\n250 CHUNKING\r\n";
const std::string kBoth = "250-mx.example\r\n250-PIPELINING\r\n250 CHUNKING\r\n";

// One send as the commands it holds, "|" between them: a BDAT line as "BDAT"
// or "BDAT LAST" with its chunk left out, a data phase ending in the
// end-of-data line as "<message>|." (and "|QUIT" when QUIT went along).
std::string Shape(const std::string& send) {
  // A send of nothing but the end-of-data line, as when every recipient was refused and DATA still
  // got 354.
  if (send == ".\r\n") return ".";
  // A whole data phase becomes one shape, so the message's own lines are not taken for commands; a
  // send opening with RSET is instead split line by line below.
  if (send.ends_with("\r\n.\r\n") && !send.starts_with("RSET")) return "<message>|.";
  // The data phase and QUIT went out in one send.
  if (send.ends_with("\r\n.\r\nQUIT\r\n")) return "<message>|.|QUIT";
  std::string shape;
  std::size_t at = 0;
  // Splits the send at each CR LF; every complete line becomes one "|"-separated part.
  while (at < send.size()) {
    const std::size_t end = send.find("\r\n", at);
    // Bytes after the last CR LF show up as "<unended>", so a command cut short is visible in the
    // shape.
    if (end == std::string::npos) return shape + "|<unended>";
    const std::string line = send.substr(at, end - at);
    at = end + 2;
    if (!shape.empty()) shape += "|";
    // The number after "BDAT " is the chunk's size; the chunk's bytes are skipped so they are not
    // read as commands. For "BDAT 12 LAST\r\n" plus 12 bytes, std::stoul parses "12 LAST" as 12
    // and stops at the blank, and `at` jumps past the 12 bytes.
    if (line.starts_with("BDAT ")) {
      const bool last = line.ends_with(" LAST");
      shape += last ? "BDAT LAST" : "BDAT";
      at += std::stoul(line.substr(5));
    } else {
      shape += line;
    }
  }
  return shape;
}

// The shapes of every send after the one of EHLO.
std::vector<std::string> Flights(const ScriptedIOHandler& io) {
  std::vector<std::string> shapes;
  // Starts at 1 to leave out the EHLO send that OpenSession made.
  for (std::size_t i = 1; i < io.SendLog().size(); ++i) shapes.push_back(Shape(io.SendLog()[i]));
  return shapes;
}

// The bytes of every BDAT chunk, in order.
std::string ChunkedMessage(const std::string& written) {
  std::string message;
  // Each search resumes after the previous chunk's bytes, so "BDAT " inside a chunk is never taken
  // for a header.
  for (std::size_t at = written.find("BDAT "); at != std::string::npos;
       at = written.find("BDAT ", at)) {
    const std::size_t end = written.find("\r\n", at);
    // The size lies between "BDAT " and the CR LF; std::stoul stops at " LAST" when it is there.
    const std::size_t size = std::stoul(written.substr(at + 5, end - at - 5));
    // Only the chunk's bytes are kept, so the result is the message as the server would put it
    // together.
    message += written.substr(end + 2, size);
    at = end + 2 + size;
  }
  return message;
}

// A data phase as DATA sent it (end-of-data line included) with its
// dot-stuffing taken off again and without the end-of-data line.
std::string Unstuffed(const std::string& data) {
  std::string text;
  std::size_t at = 0;
  // Walks the CR LF-ended lines; a trailing fragment with no CR LF is left out.
  for (std::size_t end = data.find("\r\n", at); end != std::string::npos;
       at = end + 2, end = data.find("\r\n", at)) {
    std::string_view line(data.data() + at, end - at);
    // The lone dot ends the data phase, so QUIT or anything sent after it is not counted in the
    // text.
    if (line == ".") break;
    // Takes off the one dot that stuffing added: ".." becomes "." and "..x" becomes ".x".
    if (line.starts_with(".")) line.remove_prefix(1);
    text.append(line).append("\r\n");
  }
  return text;
}

// The envelope flight as Shape renders it: RSET, MAIL and three RCPTs, with the sender and
// recipients the cases expect from FillMessage's message.
const std::string kEnvelopeFlight =
    "RSET|MAIL FROM:<alice@example.org>|RCPT TO:<bob@example.net>|RCPT TO:<carol@example.net>|RCPT "
    "TO:<dave@example.net>";

// A failureCode for RepliesOutOfStep.
constexpr int kOutOfStep = -1;

// One scripted server behaviour, together with everything the client should show once Send returns
// or throws.
struct FlightCase {
  const char* name;
  std::string ehlo;
  // What the server says after EHLO, at once; with "|" between parts, each
  // part comes after one more send of the client.
  std::string replies;
  // The shapes of every send after EHLO, in order; a case has as many entries as the client made
  // sends.
  std::vector<std::string> flights;
  int failureCode;          // 0: Send succeeds; kOutOfStep; else the ReplyError's code
  std::string lastCommand;  // LastCommand after Send; a "BDAT" prefix for chunks
  bool staysConnected;      // a sent message, or QUIT sent along, closes
  // By default a partial refusal abandons the message and no refusals are expected.
  PartialRefusal recipients = PartialRefusal::kAbandon;
  std::vector<std::string> refused = {};  // RefusedRecipients' commands
};

// Each case plays its replies against one message to three recipients and checks the error, the
// refused recipients, the sends, the last command, whether the connection is open and that no
// reply was left unread.
TEST(Pipelining, FlightsAndEveryFailurePosition) {
  const std::string carol = "RCPT TO:<carol@example.net>";
  // Each replies string gives one reply per command of the flight. In the first case these are 250
  // for RSET, 250 for MAIL, 250, 251 and 250 for the three RCPTs and 354 for DATA; after the "|",
  // the second send gets 250 for the end of data and 221 for QUIT.
  const FlightCase cases[] = {
      {"all accepted: envelope and DATA in one send, QUIT with the end of data",
       kPipelining,
       "250 ok\r\n250 ok\r\n250 ok\r\n251 ok\r\n250 ok\r\n354 go\r\n|250 queued\r\n221 bye\r\n",
       {kEnvelopeFlight + "|DATA", "<message>|.|QUIT"},
       0,
       ".",
       false},
      {"RSET 500 does not stop it",
       kPipelining,
       "500 what\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n|250 queued\r\n221 bye\r\n",
       {kEnvelopeFlight + "|DATA", "<message>|.|QUIT"},
       0,
       ".",
       false},
      {"MAIL refused: the later refusals are read, the first reported",
       kPipelining,
       "250 ok\r\n553 sender refused\r\n503 no\r\n503 no\r\n503 no\r\n503 no\r\n",
       {kEnvelopeFlight + "|DATA"},
       553,
       "MAIL FROM:<alice@example.org>",
       true,
       PartialRefusal::kAbandon,
       {"RCPT TO:<bob@example.net>", carol, "RCPT TO:<dave@example.net>"}},
      {"one RCPT of three refused, DATA 354: closed, nothing delivered",
       kPipelining,
       "250 ok\r\n250 ok\r\n250 ok\r\n550 no such user\r\n250 ok\r\n354 go\r\n",
       {kEnvelopeFlight + "|DATA"},
       550,
       carol,
       false,
       PartialRefusal::kAbandon,
       {carol}},
      {"one RCPT of three refused, DATA 554",
       kPipelining,
       "250 ok\r\n250 ok\r\n250 ok\r\n550 no such user\r\n250 ok\r\n554 no\r\n",
       {kEnvelopeFlight + "|DATA"},
       550,
       carol,
       true,
       PartialRefusal::kAbandon,
       {carol}},
      {"all refused, DATA 354: ended with a dot at once",
       kPipelining,
       "250 ok\r\n250 ok\r\n550 a\r\n551 b\r\n552 c\r\n354 go\r\n554 no valid recipients\r\n",
       {kEnvelopeFlight + "|DATA", "."},
       550,
       "RCPT TO:<bob@example.net>",
       true,
       PartialRefusal::kAbandon,
       {"RCPT TO:<bob@example.net>", carol, "RCPT TO:<dave@example.net>"}},
      {"all refused, DATA 554",
       kPipelining,
       "250 ok\r\n250 ok\r\n550 a\r\n551 b\r\n552 c\r\n554 no valid recipients\r\n",
       {kEnvelopeFlight + "|DATA"},
       550,
       "RCPT TO:<bob@example.net>",
       true,
       PartialRefusal::kAbandon,
       {"RCPT TO:<bob@example.net>", carol, "RCPT TO:<dave@example.net>"}},
      {"DATA refused alone",
       kPipelining,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n503 bad sequence\r\n",
       {kEnvelopeFlight + "|DATA"},
       503,
       "DATA",
       true},
      {"end of data refused: QUIT went along, the connection is closed",
       kPipelining,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n|554 refused\r\n221 bye\r\n",
       {kEnvelopeFlight + "|DATA", "<message>|.|QUIT"},
       554,
       ".",
       false},
      {"MAIL refused, then the server closes: the refusal counts",
       kPipelining,
       "250 ok\r\n553 sender refused\r\n",
       {kEnvelopeFlight + "|DATA"},
       553,
       "MAIL FROM:<alice@example.org>",
       false},
      {"CHUNKING and PIPELINING: the envelope's replies, then the chunk with QUIT",
       kBoth,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n|250 queued\r\n221 bye\r\n",
       {kEnvelopeFlight, "BDAT LAST|QUIT"},
       0,
       "BDAT",
       false},
      {"CHUNKING alone: one command per send, QUIT after the last reply",
       kChunking,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 queued\r\n221 bye\r\n",
       {"RSET", "MAIL FROM:<alice@example.org>", "RCPT TO:<bob@example.net>", carol,
        "RCPT TO:<dave@example.net>", "BDAT LAST", "QUIT"},
       0,
       "BDAT",
       false},
      {"BDAT refused",
       kBoth,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n|554 message refused\r\n221 bye\r\n",
       {kEnvelopeFlight, "BDAT LAST|QUIT"},
       554,
       "BDAT",
       false},
      {"CHUNKING, MAIL refused: no chunk at all",
       kBoth,
       "250 ok\r\n553 sender refused\r\n503 no\r\n503 no\r\n503 no\r\n",
       {kEnvelopeFlight},
       553,
       "MAIL FROM:<alice@example.org>",
       true,
       PartialRefusal::kAbandon,
       {"RCPT TO:<bob@example.net>", carol, "RCPT TO:<dave@example.net>"}},
      {"CHUNKING, one RCPT of three refused: no chunk at all",
       kBoth,
       "250 ok\r\n250 ok\r\n250 ok\r\n550 no such user\r\n250 ok\r\n",
       {kEnvelopeFlight},
       550,
       carol,
       true,
       PartialRefusal::kAbandon,
       {carol}},
      {"CHUNKING, the last RCPT refused with 452: no chunk at all",
       kBoth,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n452 4.5.3 too many recipients\r\n",
       {kEnvelopeFlight},
       452,
       "RCPT TO:<dave@example.net>",
       true,
       PartialRefusal::kAbandon,
       {"RCPT TO:<dave@example.net>"}},
      {"CHUNKING alone, RCPT refused: no BDAT at all",
       kChunking,
       "250 ok\r\n250 ok\r\n550 no such user\r\n",
       {"RSET", "MAIL FROM:<alice@example.org>", "RCPT TO:<bob@example.net>"},
       550,
       "RCPT TO:<bob@example.net>",
       true},
      // Sending to the recipients taken.
      {"partial, CHUNKING: the chunk goes to the two taken",
       kBoth,
       "250 ok\r\n250 ok\r\n250 ok\r\n550 no such user\r\n250 ok\r\n|250 queued\r\n221 bye\r\n",
       {kEnvelopeFlight, "BDAT LAST|QUIT"},
       0,
       "BDAT",
       false,
       PartialRefusal::kSendToAccepted,
       {carol}},
      {"partial, DATA: the message goes to the two taken",
       kPipelining,
       "250 ok\r\n250 ok\r\n550 a\r\n250 ok\r\n250 ok\r\n354 go\r\n|250 queued\r\n221 bye\r\n",
       {kEnvelopeFlight + "|DATA", "<message>|.|QUIT"},
       0,
       ".",
       false,
       PartialRefusal::kSendToAccepted,
       {"RCPT TO:<bob@example.net>"}},
      {"partial, no PIPELINING: every RCPT is tried",
       kChunking,
       "250 ok\r\n250 ok\r\n250 ok\r\n550 no\r\n250 ok\r\n250 queued\r\n221 bye\r\n",
       {"RSET", "MAIL FROM:<alice@example.org>", "RCPT TO:<bob@example.net>", carol,
        "RCPT TO:<dave@example.net>", "BDAT LAST", "QUIT"},
       0,
       "BDAT",
       false,
       PartialRefusal::kSendToAccepted,
       {carol}},
      {"partial, all refused: the first refusal, no chunk",
       kBoth,
       "250 ok\r\n250 ok\r\n550 a\r\n551 b\r\n452 c\r\n",
       {kEnvelopeFlight},
       550,
       "RCPT TO:<bob@example.net>",
       true,
       PartialRefusal::kSendToAccepted,
       {"RCPT TO:<bob@example.net>", carol, "RCPT TO:<dave@example.net>"}},
      {"partial, all refused, DATA 354: ended with a dot at once",
       kPipelining,
       "250 ok\r\n250 ok\r\n550 a\r\n551 b\r\n452 c\r\n354 go\r\n554 no valid recipients\r\n",
       {kEnvelopeFlight + "|DATA", "."},
       550,
       "RCPT TO:<bob@example.net>",
       true,
       PartialRefusal::kSendToAccepted,
       {"RCPT TO:<bob@example.net>", carol, "RCPT TO:<dave@example.net>"}},
      {"partial, MAIL refused: MAIL's refusal",
       kBoth,
       "250 ok\r\n553 sender refused\r\n503 no\r\n503 no\r\n503 no\r\n",
       {kEnvelopeFlight},
       553,
       "MAIL FROM:<alice@example.org>",
       true,
       PartialRefusal::kSendToAccepted,
       {"RCPT TO:<bob@example.net>", carol, "RCPT TO:<dave@example.net>"}},
      // Replies out of step: RSET or the end of the message answered twice.
      {"RSET answered twice, CHUNKING: the extra reply is seen, no chunk leaves",
       kBoth,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n",
       {kEnvelopeFlight},
       kOutOfStep,
       "RCPT TO:<dave@example.net>",
       true},
      {"RSET answered twice, the extra reply late: QUIT's place holds the chunk's 552",
       kBoth,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n|250 ok\r\n552 too big\r\n221 bye\r\n",
       {kEnvelopeFlight, "BDAT LAST|QUIT"},
       kOutOfStep,
       "BDAT",
       false},
      {"end of data answered twice",
       kPipelining,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n|250 ok\r\n250 ok\r\n221 "
       "bye\r\n",
       {kEnvelopeFlight + "|DATA", "<message>|.|QUIT"},
       kOutOfStep,
       ".",
       false},
      {"RSET answered twice, CHUNKING alone: QUIT after the chunk's reply",
       kChunking,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n552 too big\r\n221 bye\r\n",
       {"RSET", "MAIL FROM:<alice@example.org>", "RCPT TO:<bob@example.net>", carol,
        "RCPT TO:<dave@example.net>", "BDAT LAST", "QUIT"},
       kOutOfStep,
       "BDAT",
       false},
      {"closed after the last chunk's 250 without a 221: sent",
       kBoth,
       "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n|250 queued\r\n",
       {kEnvelopeFlight, "BDAT LAST|QUIT"},
       0,
       "BDAT",
       false},
  };
  // A fresh handler and client per case, so no state carries from one case to the next.
  for (const FlightCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedIOHandler io;
    SmtpClient client;
    // Set before the session opens, so it already holds for the envelope's replies.
    client.SetRecipientRefusal(c.recipients);
    OpenSession(client, io, c.ehlo);
    // With no "|", every reply is there before the first send; otherwise each part is released by
    // one further send.
    if (c.replies.find('|') == std::string::npos) {
      io.AddInput(c.replies);
    } else {
      // Splits on "|": for "A|B" the first send releases "A" and the second "B"; the last find
      // gives npos, substr then takes the rest, and the loop stops.
      for (std::size_t at = 0, end = 0; end != std::string::npos; at = end + 1) {
        end = c.replies.find('|', at);
        io.AddInputOnSend(c.replies.substr(at, end - at));
      }
    }
    Message message;
    FillMessage(message);
    // Stays 0 when Send returns normally; compared with failureCode, where 0 means success.
    int code = 0;
    try {
      client.Send(message);
    } catch (const ReplyError& e) {
      code = e.ReplyCode();
      // The reply raised is the refusal's, not the last one read.
      EXPECT_EQ(client.LastReply().NumericCode(), code);
    } catch (const RepliesOutOfStep& e) {
      // The out-of-step error names either QUIT, whose place held the extra reply, or the last
      // command sent.
      code = kOutOfStep;
      EXPECT_TRUE(e.Command() == "QUIT" || e.Command() == client.LastCommand()) << e.Command();
    }
    EXPECT_EQ(code, c.failureCode);
    // Only the command text of each refusal is compared, in the order the client kept them.
    std::vector<std::string> refused;
    for (const RefusedRecipient& r : client.RefusedRecipients()) refused.push_back(r.command);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(Flights(io), c.flights);
    // A prefix test, so "BDAT" also matches "BDAT 120 LAST".
    EXPECT_TRUE(client.LastCommand().starts_with(c.lastCommand)) << client.LastCommand();
    EXPECT_EQ(client.Connected(), c.staysConnected);
    if (client.Connected()) {
      // Every reply the server gave was read, no more: the next is new.
      io.AddInput("259 next\r\n");
      // 259 comes back only if no earlier reply was left queued ahead of it.
      EXPECT_EQ(client.Connection().ReadReply(kAnyReply), 259);
    }
    // Disconnect is called even when the case left the connection closed.
    client.Disconnect();
  }
}

// A transcript observer that keeps every line it sees.
class LineLog : public TranscriptObserver {
 public:
  void OnCommand(std::string_view line) override { lines.push_back("C: " + std::string(line)); }
  // Only the reply's code is logged, so the test does not depend on reply text.
  void OnReply(const Reply& reply) override { lines.push_back("S: " + reply.TextCode()); }
  // The whole message counts as one entry; its size is ignored.
  void OnMessage(uint64_t) override { lines.push_back("<message>"); }
  std::vector<std::string> lines;
};

// With PIPELINING, all six commands are logged before any reply, as they went out in one send; the
// 550 to carol's RCPT aborts the message under the default policy, so no "<message>" entry follows
// the 354.
TEST(Pipelining, TheTranscriptShowsEachCommandAndReply) {
  ScriptedIOHandler io;
  SmtpClient client;
  LineLog log;
  OpenSession(client, io, kPipelining);
  // Attached after OpenSession, so the greeting and EHLO are not in the log.
  client.SetTranscriptObserver(&log);
  io.AddInput("250 ok\r\n250 ok\r\n250 ok\r\n550 no\r\n250 ok\r\n354 go\r\n");
  Message message;
  FillMessage(message);
  EXPECT_THROW(client.Send(message), ReplyError);
  const std::vector<std::string> expected = {"C: RSET",
                                             "C: MAIL FROM:<alice@example.org>",
                                             "C: RCPT TO:<bob@example.net>",
                                             "C: RCPT TO:<carol@example.net>",
                                             "C: RCPT TO:<dave@example.net>",
                                             "C: DATA",
                                             "S: 250",
                                             "S: 250",
                                             "S: 250",
                                             "S: 550",
                                             "S: 250",
                                             "S: 354"};
  EXPECT_EQ(log.lines, expected);
}

// AUTH is its own flight and its reply is read before the envelope goes out, so each of the three
// inputs below is released by its own send.
TEST(Pipelining, AuthenticationComesBeforeTheFlight) {
  ScriptedIOHandler io;
  SmtpClient client;
  client.SetAuthenticationType(AuthMethod::atPlain);
  client.SetUsername("alice");
  client.SetPassword("secret");
  OpenSession(client, io, "250-mx.example\r\n250-AUTH PLAIN\r\n250 PIPELINING\r\n");
  io.AddInputOnSend("235 ok\r\n");
  io.AddInputOnSend("250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n");
  io.AddInputOnSend("250 ok\r\n221 bye\r\n");
  Message message;
  FillMessage(message);
  client.Send(message);
  const std::vector<std::string> flights = Flights(io);
  ASSERT_EQ(flights.size(), 3u);
  // A prefix test, as the encoded credentials follow the mechanism name.
  EXPECT_TRUE(flights[0].starts_with("AUTH PLAIN ")) << flights[0];
  EXPECT_EQ(flights[1], kEnvelopeFlight + "|DATA");
  EXPECT_TRUE(client.AuthDone());
}

// Chunks of a message larger than one block: the bytes are the message
// with CR LF line ends and without dot-stuffing, cut at the block size, the
// first chunk after the envelope's replies; every chunk's reply is read.
// The session stays open, so the replies read can be counted.
TEST(Chunking, BlocksBecomeChunksWithoutDotStuffing) {
  // Lines picked to differ between DATA and BDAT: a leading dot and ".." that DATA stuffs, bare LF
  // and CR that must become CR LF, and 300 bytes, more than the 128-byte send buffer, so the
  // message spans several chunks.
  const LineList body = {".dot at the start", "bare\nLF and bare\rCR", "..", std::string(300, 'x')};
  for (const std::string& ehlo : {kBoth, kChunking}) {
    SCOPED_TRACE(ehlo);
    ScriptedIOHandler io;
    SmtpClient client;
    // A small buffer keeps each chunk to at most 128 bytes, giving several chunks for a short
    // message.
    client.Connection().SetSendBufferSize(128);
    OpenSession(client, io, ehlo);
    std::string replies;
    // More numbered replies than the session needs; the numbers show which reply is read after
    // Send.
    for (int i = 1; i <= 64; ++i) replies += "250 r" + std::to_string(i) + "\r\n";
    if (ehlo == kBoth) {
      // The envelope's five replies after its send, the chunks' after the next.
      const std::size_t five = replies.find("250 r6");
      io.AddInputOnSend(replies.substr(0, five));
      io.AddInputOnSend(replies.substr(five));
    } else {
      io.AddInput(replies);
    }
    Message message;
    FillMessage(message, body);
    // A fixed date, so both sends of the message carry the same date and the bytes can be
    // compared.
    message.SetDate(DateTime::FromCivil(2026, 12, 14, 9, 30));
    client.Send(message, AfterMessage::kStayOpen);

    // The same message through DATA, dot-stuffing taken off again.
    ScriptedIOHandler dataIo;
    SmtpClient dataClient;
    dataClient.Connection().SetSendBufferSize(128);
    // An EHLO with no extensions, so this client goes through DATA with dot-stuffing.
    OpenSession(dataClient, dataIo, "250 ok\r\n");
    // Seven replies: RSET, MAIL, three RCPTs, 354 for DATA and 250 for the end of data.
    dataIo.AddInput("250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 ok\r\n");
    dataClient.Send(message, AfterMessage::kStayOpen);
    const std::string chunked = ChunkedMessage(io.Written());
    // The chunks carry exactly the text that DATA carries once its stuffing is taken off.
    EXPECT_EQ(chunked, Unstuffed(DataPhaseOf(dataIo.Written())));
    EXPECT_NE(chunked.find("\r\n.dot at the start\r\n"), std::string::npos);
    // Bare LF and CR came out as CR LF, and ".." went out unstuffed.
    EXPECT_NE(chunked.find("\r\nbare\r\nLF and bare\r\nCR\r\n..\r\n"), std::string::npos);
    const std::vector<std::string> flights = Flights(io);
    ASSERT_GE(flights.size(), 3u);
    EXPECT_EQ(flights.back(), "BDAT LAST");
    if (ehlo == kBoth) {
      EXPECT_EQ(flights.front(), kEnvelopeFlight);
    }
    // Every chunk but the last is a plain BDAT; with CHUNKING alone the first flights are the
    // envelope's single commands and are not checked here.
    for (std::size_t i = 1; i + 1 < flights.size(); ++i) {
      if (ehlo == kBoth || i > 5) {
        EXPECT_EQ(flights[i], "BDAT") << i;
      }
    }
    EXPECT_TRUE(client.LastCommand().ends_with(" LAST"));
    // Five envelope replies and one per chunk were read, no more.
    std::size_t chunks = 0;
    // "BDAT LAST" ends in "LAST", so this counts only the chunks before the last. With two such
    // chunks, r1 to r8 have been read (5 + 2 + 1), and the next reply must be r9 = 5 + 2 + 2.
    for (const std::string& flight : flights) chunks += flight.ends_with("BDAT") ? 1 : 0;
    client.Connection().ReadReply(kAnyReply);
    EXPECT_EQ(client.LastReply().Text(),
              std::vector<std::string>{"r" + std::to_string(5 + chunks + 2)});
  }
}

// A large message with many chunks in flight: a refusal in the middle stops
// the chunks and is raised once the replies so far are read.
TEST(Chunking, ARefusedChunkStopsTheMessage) {
  ScriptedIOHandler io;
  SmtpClient client;
  // A 64-byte buffer turns 200 lines of 70 bytes into many chunks of 64 bytes.
  client.Connection().SetSendBufferSize(64);
  OpenSession(client, io, kBoth);
  io.AddInputOnSend("250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n");
  // The second send gets 250 for the first chunk, then 452 for the second one.
  io.AddInputOnSend("250 ok\r\n452 no room\r\n");
  Message message;
  LineList body;
  for (int i = 0; i < 200; ++i) body.Add(std::string(70, 'y'));
  FillMessage(message, body);
  try {
    client.Send(message);
    ADD_FAILURE() << "Send succeeded";
  } catch (const ReplyError& e) {
    EXPECT_EQ(e.ReplyCode(), 452);
  }
  // The last command is a full 64-byte chunk, not the LAST one, so chunking stopped at the
  // refusal.
  EXPECT_EQ(client.LastCommand(), "BDAT 64");
  EXPECT_EQ(client.LastReply().NumericCode(), 452);
  // 259 read next shows that the replies so far were all consumed, none left behind.
  io.AddInput("259 next\r\n");
  EXPECT_EQ(client.Connection().ReadReply(kAnyReply), 259);
  // No LAST chunk was ever written.
  EXPECT_EQ(io.Written().find("LAST"), std::string::npos);
}

// The MAIL FROM line's SIZE= value.
std::uint64_t AnnouncedSize(const std::string& written) {
  // 0 when MAIL carried no SIZE parameter.
  const std::size_t at = written.find(" SIZE=");
  if (at == std::string::npos) return 0;
  // Parses the digits from after "SIZE=" up to the line end.
  return std::stoull(written.substr(at + 6, written.find("\r\n", at) - at - 6));
}

// The SIZE= value may overstate the exact unstuffed message size by at most 16 bytes, never
// understate it.
TEST(Size, AnnouncesTheMessageSizeBeforeDotStuffing) {
  struct SizeCase {
    const char* name;
    LineList body;
    bool textParts;
  } cases[] = {
      {"plain lines", {"Hello", "world"}, false},
      {"dot lines are counted once", {".", "..", ".x"}, false},
      {"bare line ends become CR LF", {"a\nb\rc", "d"}, false},
      {"empty body", {}, false},
      {"text parts", {"ignored"}, true},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedIOHandler io;
    SmtpClient client;
    // The server offers SIZE, so MAIL announces the message size.
    OpenSession(client, io, "250-mx.example\r\n250 SIZE 1000000\r\n");
    io.AddInput("250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 ok\r\n");
    Message message;
    FillMessage(message, c.body);
    if (c.textParts) {
      message.Parts().AddTextPart(LineList({"first", ".second"}));
      message.Parts().AddTextPart(LineList({"third"}));
    }
    client.Send(message);
    // The exact size is the message text sent by DATA, stuffing and end-of-data line left out.
    const std::uint64_t exact = Unstuffed(DataPhaseOf(io.Written())).size();
    const std::uint64_t announced = AnnouncedSize(io.Written());
    EXPECT_GE(announced, exact);
    // Allows up to 16 bytes of estimate above the exact size.
    EXPECT_LE(announced, exact + 16);
  }
}

// Only a positive numeric SIZE limit below the message's size stops Send; 0, a missing value or
// one with trailing letters sets no limit.
TEST(Size, ALimitBelowTheMessageFailsBeforeAnyCommand) {
  struct LimitCase {
    const char* ehloSize;
    bool fails;
  } cases[] = {
      {"SIZE 100", true}, {"SIZE 100000", false}, {"SIZE 0", false},  // no fixed limit
      {"SIZE", false},    {"SIZE 12abc", false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.ehloSize);
    ScriptedIOHandler io;
    SmtpClient client;
    // Each case's SIZE keyword and value become the last line of the EHLO reply.
    OpenSession(client, io, "250-mx.example\r\n250 " + std::string(c.ehloSize) + "\r\n");
    io.AddInput("250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 ok\r\n");
    Message message;
    FillMessage(message);
    if (c.fails) {
      try {
        client.Send(message);
        ADD_FAILURE() << "Send succeeded";
      } catch (const MessageTooLarge& e) {
        // The error reports the server's limit and the message size that exceeded it.
        EXPECT_EQ(e.Limit(), 100u);
        EXPECT_GT(e.Size(), 100u);
      }
      // The limit is checked before MAIL, so only EHLO was ever sent.
      EXPECT_EQ(io.SendLog().size(), 1u);  // EHLO only
    } else {
      client.Send(message);
      // Without a fixed limit, the message, larger than 100 bytes, is still announced and sent.
      EXPECT_GT(AnnouncedSize(io.Written()), 100u);
    }
  }
}

}  // namespace
}  // namespace quillo
