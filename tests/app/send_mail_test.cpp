// SendMail against a scripted SMTP peer on loopback: the order of the dialogue,
// and the exit code and reason of every kind of failure.
#include "app/send_mail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/request.h"
#include "support/scripted_peer.h"

namespace quillo {
namespace {

using test::CloseConnection;
using test::Expect;
using test::ExpectAnyLine;
using test::ExpectLinesUntil;
using test::PeerStep;
using test::ScriptedPeer;
using test::SendLine;

// A body file that lives as long as the test.
class TempBody {
 public:
  // Writes all bytes into a fresh mkstemp file. A failed create or short write is recorded as a
  // test failure, and the descriptor is closed only if it was opened.
  explicit TempBody(std::string_view bytes) {
    int fd = mkstemp(path_);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ADD_FAILURE() << "cannot write " << path_;
    }
    if (fd >= 0) close(fd);
  }
  ~TempBody() { std::remove(path_); }
  const char* Path() const { return path_; }

 private:
  char path_[32] = "/tmp/quillo-body-XXXXXX";
};

constexpr const char* kSender = "alice@example.test";
constexpr const char* kRecipient = "bob@example.test";

// One scripted session: the peer's steps in order, whether user and password are added to the
// arguments, the expected exit code, and a text the reason must contain.
struct Case {
  const char* name;
  std::vector<PeerStep> script;
  bool authenticate;
  int result;
  std::string reason;  // "" for success
};

// The greeting, then any line as the client's EHLO or HELO, whose text these scripts do not check.
std::vector<PeerStep> Greeting() {
  return {SendLine("220 ready"), ExpectAnyLine()};
}

std::vector<PeerStep> Join(std::initializer_list<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A two-line EHLO reply, with "250-" continuing it and "250 " ending it, that offers AUTH LOGIN.
// The other scripts answer EHLO with a single 250 line that offers nothing.
const std::vector<PeerStep> kEhloWithAuth = {SendLine("250-server"), SendLine("250 AUTH LOGIN")};
// The client sends RSET before MAIL FROM. Each command here must be the exact line, and each gets
// 250.
const std::vector<PeerStep> kEnvelope = {Expect("RSET"),
                                         SendLine("250 ok"),
                                         Expect("MAIL FROM:<alice@example.test>"),
                                         SendLine("250 ok"),
                                         Expect("RCPT TO:<bob@example.test>"),
                                         SendLine("250 ok")};
// After 354 the peer takes lines until one that is only a dot, the end of the data.
const std::vector<PeerStep> kData = {Expect("DATA"), SendLine("354 go"), ExpectLinesUntil(".")};
// The client ends with QUIT after a sent message and after a refusal alike.
const std::vector<PeerStep> kQuit = {Expect("QUIT"), CloseConnection()};

// Exit codes as these cases show them: 0 sent, 1 when the session cannot be set up (greeting or
// HELO), 2 when the transaction is refused, 3 when credentials are rejected with 535. A 502 to
// EHLO makes the client fall back to HELO. Credentials given to a server offering no AUTH go
// unused and the send still succeeds. A server that closes instead of reading QUIT after 250
// queued leaves the result 0.
std::vector<Case> Cases() {
  return {
      {"plain send",
       Join({Greeting(), {SendLine("250 ok")}, kEnvelope, kData, {SendLine("250 queued")}, kQuit}),
       false, 0, ""},
      {"greeting 554",
       {SendLine("554 go away"), Expect("QUIT"), CloseConnection()},
       false,
       1,
       "the server refused the session: 554 go away"},
      {"EHLO 502 then HELO 250",
       Join({Greeting(),
             {SendLine("502 no"), ExpectAnyLine(), SendLine("250 hi")},
             kEnvelope,
             kData,
             {SendLine("250 queued")},
             kQuit}),
       false, 0, ""},
      {"HELO refused",
       Join({Greeting(), {SendLine("502 no"), ExpectAnyLine(), SendLine("550 no")}, kQuit}), false,
       1, "rejected: 550 no"},
      {"closed after greeting",
       {SendLine("220 ready"), CloseConnection()},
       false,
       1,
       "the server closed the connection after EHLO "},
      {"password 535",
       Join({Greeting(),
             kEhloWithAuth,
             {Expect("RSET"), SendLine("250 ok"), Expect("AUTH LOGIN"),
              SendLine("334 VXNlcm5hbWU6"), Expect("dXNlcg=="), SendLine("334 UGFzc3dvcmQ6"),
              Expect("cGFzcw=="), SendLine("535 bad credentials")},
             kQuit}),
       true, 3,
       "AUTH LOGIN failed: the server rejected the user name or password (535); server said: "
       "\"bad credentials\""},
      {"auth accepted",
       Join({Greeting(),
             kEhloWithAuth,
             {Expect("RSET"), SendLine("250 ok"), Expect("AUTH LOGIN"), SendLine("334 x"),
              Expect("dXNlcg=="), SendLine("334 y"), Expect("cGFzcw=="), SendLine("235 ok"),
              Expect("MAIL FROM:<alice@example.test>"), SendLine("250 ok"),
              Expect("RCPT TO:<bob@example.test>"), SendLine("250 ok")},
             kData,
             {SendLine("250 queued")},
             kQuit}),
       true, 0, ""},
      {"auth configured, not offered",
       Join({Greeting(), {SendLine("250 ok")}, kEnvelope, kData, {SendLine("250 queued")}, kQuit}),
       true, 0, ""},
      {"RCPT 550",
       Join({Greeting(),
             {SendLine("250 ok")},
             {Expect("RSET"), SendLine("250 ok"), ExpectAnyLine(), SendLine("250 ok"),
              ExpectAnyLine(), SendLine("550 no such user")},
             kQuit}),
       false, 2, "RCPT TO:<bob@example.test> rejected: 550 no such user"},
      {"DATA 503",
       Join({Greeting(),
             {SendLine("250 ok")},
             kEnvelope,
             {Expect("DATA"), SendLine("503 bad sequence")},
             kQuit}),
       false, 2, "DATA rejected: 503 bad sequence"},
      {"end of data 451",
       Join({Greeting(),
             {SendLine("250 ok")},
             kEnvelope,
             kData,
             {SendLine("451 try later")},
             kQuit}),
       false, 2, "message rejected at the end of data: 451 try later"},
      {"closed at MAIL FROM",
       Join({Greeting(),
             {SendLine("250 ok")},
             {Expect("RSET"), SendLine("250 ok"), ExpectAnyLine(), CloseConnection()}}),
       false, 2, "the server closed the connection after MAIL FROM:<alice@example.test>"},
      {"QUIT fails after success",
       Join({Greeting(),
             {SendLine("250 ok")},
             kEnvelope,
             kData,
             {SendLine("250 queued"), CloseConnection()}}),
       false, 0, ""},
  };
}

// A request made as the program makes it, from command-line arguments.
SendRequest Request(std::vector<std::string> args) {
  // Goes through the same parsing and request building as the program, with a default
  // ProgramEnvironment.
  return MakeRequest(ParseCommandLine(args), ProgramEnvironment{});
}

// Plays each case's script to SendMail and checks its outcome.
void RunCases(const std::vector<Case>& cases) {
  // One body serves all cases: two CRLF lines, the second starting with a dot.
  TempBody body("line one\r\n.dot line\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    peer.Start();
    const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
    std::vector<std::string> args = {"--timeout", "10", kSender, kRecipient,
                                     body.Path(), host, "Hello"};
    // User and password are appended after the other positional arguments, and only when the case
    // authenticates.
    if (c.authenticate) args.insert(args.end(), {"user", "pass"});
    const Outcome outcome = SendMail(Request(args));
    EXPECT_EQ(outcome.code, c.result);
    if (c.reason.empty()) {
      EXPECT_EQ(outcome.reason, "");
    } else {
      // Checked as a substring, since the reason carries more than the case names, such as the
      // class prefix that ClassedReason puts in front.
      EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
    }
    // WaitFinished means the peer played its whole script, and no Failures means each Expect
    // matched the client's line.
    EXPECT_TRUE(peer.WaitFinished());
    peer.Stop();
    EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
  }
}

TEST(SendMail, DialogueAndResultCodes) {
  RunCases(Cases());
}

// The server offers PIPELINING (and CHUNKING, SIZE): the peer reads the whole
// envelope before it answers anything, and each failure keeps the exit code
// and reason it has without pipelining.
TEST(SendMail, PipelinedDialogueAndResultCodes) {
  // With PIPELINING the client sends RSET, MAIL, RCPT and DATA together, and the peer reads all
  // four before replying. Each command gets its own reply, in order. The first refusal is the one
  // reported: after a 553 to MAIL, the RCPT and DATA replies are 503. After a refused RCPT, a 354
  // to DATA is met with a lone dot, so nothing of the message is sent.
  const std::vector<PeerStep> flight = {Expect("RSET"), Expect("MAIL FROM:<alice@example.test>"),
                                        Expect("RCPT TO:<bob@example.test>"), Expect("DATA")};
  const std::vector<PeerStep> ehlo = {SendLine("250-server"), SendLine("250 PIPELINING")};
  // The envelope is answered before the chunk comes, QUIT with the chunk.
  const std::vector<PeerStep> chunkedFlight = {SendLine("250-server"),
                                               SendLine("250-PIPELINING"),
                                               SendLine("250 CHUNKING"),
                                               Expect("RSET"),
                                               Expect("MAIL FROM:<alice@example.test>"),
                                               Expect("RCPT TO:<bob@example.test>"),
                                               SendLine("250 ok"),
                                               SendLine("250 ok"),
                                               SendLine("250 ok"),
                                               ExpectAnyLine(),
                                               ExpectLinesUntil(""),
                                               ExpectAnyLine(),
                                               ExpectAnyLine(),
                                               Expect("QUIT")};
  // With CHUNKING no DATA is sent. After the three replies the peer reads the chunk command line,
  // the lines up to the empty one, the two body lines, and QUIT, which comes without waiting for
  // the chunk's reply. The refused chunk is reported by its command ending in LAST. A SIZE of 100,
  // below the message's size, stops the client after EHLO with only QUIT.
  RunCases({
      {"all accepted",
       Join({Greeting(),
             ehlo,
             flight,
             {SendLine("250 ok"), SendLine("250 ok"), SendLine("250 ok"), SendLine("354 go"),
              ExpectLinesUntil("."), SendLine("250 queued")},
             kQuit}),
       false, 0, ""},
      {"MAIL refused",
       Join({Greeting(),
             ehlo,
             flight,
             {SendLine("250 ok"), SendLine("553 sender refused"), SendLine("503 no"),
              SendLine("503 no")},
             kQuit}),
       false, 2, "MAIL FROM:<alice@example.test> rejected: 553 sender refused"},
      {"RCPT refused, DATA 354: a dot at once",
       Join({Greeting(),
             ehlo,
             flight,
             {SendLine("250 ok"), SendLine("250 ok"), SendLine("550 no such user"),
              SendLine("354 go"), Expect("."), SendLine("554 no valid recipients")},
             kQuit}),
       false, 2, "RCPT TO:<bob@example.test> rejected: 550 no such user"},
      {"RCPT refused, DATA 554",
       Join({Greeting(),
             ehlo,
             flight,
             {SendLine("250 ok"), SendLine("250 ok"), SendLine("550 no such user"),
              SendLine("554 no valid recipients")},
             kQuit}),
       false, 2, "RCPT TO:<bob@example.test> rejected: 550 no such user"},
      {"end of data refused",
       Join({Greeting(),
             ehlo,
             flight,
             {SendLine("250 ok"), SendLine("250 ok"), SendLine("250 ok"), SendLine("354 go"),
              ExpectLinesUntil("."), SendLine("451 try later")},
             kQuit}),
       false, 2, "message rejected at the end of data: 451 try later"},
      {"BDAT refused",
       Join({Greeting(),
             chunkedFlight,
             {SendLine("554 message refused"), SendLine("221 bye"), CloseConnection()}}),
       false, 2, " LAST rejected: 554 message refused"},
      {"larger than SIZE: nothing but QUIT after EHLO",
       Join({Greeting(), {SendLine("250-server"), SendLine("250 SIZE 100")}, kQuit}), false, 2,
       "bytes is larger than the 100 bytes the server takes"},
  });
}

// Where in the session a scripted server gives its answer.
enum class At { kGreeting, kHelo, kStartTls, kAuth, kMail, kRcpt, kData, kEndOfData, kLastChunk };

// The dialogue up to the step, each command before it accepted, then
// answer (or, empty, the connection closed).
std::vector<PeerStep> AnswerAt(At at, std::string_view answer) {
  // Builds one script per step. It sends the greeting, reads the client's first line, then gives
  // the EHLO reply that enables the step: 502 for HELO, STARTTLS, AUTH LOGIN or CHUNKING offered,
  // otherwise a plain 250. Then RSET, MAIL, RCPT and DATA or the chunk are each accepted up to the
  // chosen step, where the answer and a close end the script. kEndOfData is the fall-through at
  // the end.
  std::vector<PeerStep> script = {SendLine("220 ready")};
  // Captures script by reference, so each return hands back the steps gathered so far, plus the
  // answer if any, and the close.
  const auto reply = [&script, answer] {
    if (!answer.empty()) script.push_back(SendLine(answer));
    script.push_back(CloseConnection());
    return script;
  };
  if (at == At::kGreeting) {
    // At the greeting the answer replaces the 220, and an empty answer means the connection closes
    // before any greeting.
    script = {};
    return reply();
  }
  script.push_back(ExpectAnyLine());
  if (at == At::kHelo) {
    // A 502 to EHLO. The next line read is the client's HELO, which gets the answer.
    script.insert(script.end(), {SendLine("502 no EHLO"), ExpectAnyLine()});
    return reply();
  }
  if (at == At::kStartTls) {
    script.insert(script.end(),
                  {SendLine("250-server"), SendLine("250 STARTTLS"), Expect("STARTTLS")});
    return reply();
  }
  if (at == At::kAuth) {
    script.insert(script.end(), {SendLine("250-server"), SendLine("250 AUTH LOGIN"), Expect("RSET"),
                                 SendLine("250 ok"), Expect("AUTH LOGIN")});
    return reply();
  }
  // Only the chunk step offers CHUNKING. The others get one 250 with no extensions, so they go
  // through DATA.
  if (at == At::kLastChunk) {
    script.insert(script.end(), {SendLine("250-server"), SendLine("250 CHUNKING")});
  } else {
    script.push_back(SendLine("250 ok"));
  }
  // RSET must match exactly, while MAIL FROM and RCPT TO are taken as any line.
  script.insert(script.end(), {Expect("RSET"), SendLine("250 ok"), ExpectAnyLine()});
  if (at == At::kMail) return reply();
  script.insert(script.end(), {SendLine("250 ok"), ExpectAnyLine()});
  if (at == At::kRcpt) return reply();
  script.push_back(SendLine("250 ok"));
  if (at == At::kLastChunk) {
    // One chunk holds the whole message, its last line the body's.
    script.push_back(ExpectLinesUntil(".dot line"));
    return reply();
  }
  script.push_back(Expect("DATA"));
  if (at == At::kData) return reply();
  script.insert(script.end(), {SendLine("354 go"), ExpectLinesUntil(".")});
  return reply();
}

// Every kind of answer at every step the session can meet it in, through
// the program's send: its class and its exit code.
TEST(SendMail, EachAnswerAtEachStepHasItsClass) {
  // The class depends on code, enhanced code and text together. A 454 at MAIL is temporary for a
  // sending rate but quota for a daily quota. A 550 at RCPT is a recipient failure for 5.1.1 but
  // permanent for 5.7.1 relaying. A closed connection is temporary, except right after the message
  // ends, where the outcome is unknown. Exit code 1 goes with greeting, HELO and STARTTLS, 3 only
  // with 535 at AUTH or MAIL, and 2 with the rest.
  const struct {
    At at;
    std::string_view answer;  // empty: the connection closes instead
    FailureClass failureClass;
    int code;
  } cases[] = {
      {At::kGreeting, "421 4.7.0 Try again later", FailureClass::kTemporary, 1},
      {At::kGreeting, "554 5.7.1 go away", FailureClass::kPermanent, 1},
      {At::kGreeting, "", FailureClass::kTemporary, 1},
      {At::kHelo, "421 4.3.2 Shutting down", FailureClass::kTemporary, 1},
      {At::kHelo, "550 Not here", FailureClass::kPermanent, 1},
      {At::kStartTls, "454 4.7.0 TLS not available due to temporary reason",
       FailureClass::kTemporary, 1},
      {At::kStartTls, "501 5.5.4 Syntax error", FailureClass::kPermanent, 1},
      {At::kAuth, "454 4.7.0 Temporary authentication failure", FailureClass::kTemporary, 2},
      {At::kAuth, "535 5.7.8 Authentication credentials invalid", FailureClass::kCredentials, 3},
      {At::kAuth, "535 5.7.139 Authentication unsuccessful", FailureClass::kCredentials, 3},
      {At::kAuth, "534 5.7.9 Application-specific password required", FailureClass::kCredentials,
       2},
      {At::kAuth, "530 5.7.0 Authentication required", FailureClass::kCredentials, 2},
      {At::kAuth, "432 4.7.12 A password transition is needed", FailureClass::kCredentials, 2},
      {At::kAuth, "", FailureClass::kTemporary, 2},
      {At::kMail, "421 4.3.2 Service not available", FailureClass::kTemporary, 2},
      {At::kMail, "432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded",
       FailureClass::kTemporary, 2},
      {At::kMail, "454 Throttling failure: Maximum sending rate exceeded.",
       FailureClass::kTemporary, 2},
      {At::kMail, "454 Throttling failure: Daily message quota exceeded.", FailureClass::kQuota, 2},
      {At::kMail, "550 5.4.5 Daily user sending quota exceeded.", FailureClass::kQuota, 2},
      {At::kMail, "530 5.7.57 Client not authenticated to send mail", FailureClass::kCredentials,
       2},
      {At::kMail, "535 5.7.3 Authentication unsuccessful", FailureClass::kCredentials, 3},
      {At::kMail, "530 5.7.0 Must issue a STARTTLS command first", FailureClass::kPermanent, 2},
      {At::kMail, "553 5.1.8 Sender address rejected: Domain not found", FailureClass::kPermanent,
       2},
      {At::kMail, "555 5.5.4 Unsupported option", FailureClass::kMessage, 2},
      {At::kMail, "", FailureClass::kTemporary, 2},
      {At::kRcpt, "550 5.1.1 No such user", FailureClass::kRecipient, 2},
      {At::kRcpt, "553 5.1.3 Bad recipient address syntax", FailureClass::kRecipient, 2},
      {At::kRcpt, "550 Mailbox unavailable", FailureClass::kRecipient, 2},
      {At::kRcpt, "550 5.7.1 Relaying denied", FailureClass::kPermanent, 2},
      {At::kRcpt, "450 4.2.0 Greylisted, try again", FailureClass::kTemporary, 2},
      {At::kRcpt, "452 4.5.3 Too many recipients", FailureClass::kTemporary, 2},
      {At::kData, "451 4.3.0 Local error", FailureClass::kTemporary, 2},
      {At::kData, "554 5.5.1 No valid recipients", FailureClass::kPermanent, 2},
      {At::kEndOfData, "552 5.3.4 Message too big", FailureClass::kMessage, 2},
      {At::kEndOfData, "554 5.6.0 Message content rejected", FailureClass::kMessage, 2},
      {At::kEndOfData, "550 5.7.1 Missing required headers", FailureClass::kMessage, 2},
      {At::kEndOfData, "550 5.7.1 a@x.test: You have exceeded your daily sending limit.",
       FailureClass::kQuota, 2},
      {At::kEndOfData, "554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException",
       FailureClass::kQuota, 2},
      {At::kEndOfData, "554 5.2.0 STOREDRV.Submission.Exception:OtherException",
       FailureClass::kPermanent, 2},
      {At::kEndOfData, "550 5.7.26 Unauthenticated email is not accepted", FailureClass::kPermanent,
       2},
      {At::kEndOfData, "451 4.7.1 Try again later", FailureClass::kTemporary, 2},
      {At::kEndOfData, "", FailureClass::kUnknownOutcome, 2},
      {At::kLastChunk, "552 5.3.4 Message too big", FailureClass::kMessage, 2},
      {At::kLastChunk, "", FailureClass::kUnknownOutcome, 2},
  };
  TempBody body("line one\r\n.dot line\r\n");
  for (const auto& c : cases) {
    // The step's enum value and the answer, to tell the cases apart when one fails.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.at)) + " " + std::string(c.answer));
    ScriptedPeer peer(AnswerAt(c.at, c.answer));
    peer.Start();
    std::vector<std::string> args = {"--timeout", "10",
                                     kSender,     kRecipient,
                                     body.Path(), "127.0.0.1:" + std::to_string(peer.Port()),
                                     "Hello"};
    // Credentials are given only where AUTH is to be reached, and --starttls is put first, ahead
    // of the other options.
    if (c.at == At::kAuth) args.insert(args.end(), {"user", "pass"});
    if (c.at == At::kStartTls) args.insert(args.begin(), "--starttls");
    const Outcome outcome = SendMail(Request(args));
    // Compared by name, so a mismatch prints readable class names.
    EXPECT_EQ(FailureClassName(outcome.failureClass), FailureClassName(c.failureClass))
        << outcome.reason;
    EXPECT_EQ(outcome.code, c.code) << outcome.reason;
    // ClassedReason with an empty detail gives just the prefix that the class puts in front of
    // every reason.
    EXPECT_TRUE(outcome.reason.starts_with(ClassedReason(c.failureClass, ""))) << outcome.reason;
    EXPECT_TRUE(peer.WaitFinished());
    peer.Stop();
    EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
  }
}

// The dialogue of one connection whose message is answered with answer at
// its end; empty: the connection closes there.
std::vector<PeerStep> AnsweredAtTheEnd(std::string_view answer) {
  // An empty answer closes right after the data ends, before any reply, which the retry cases use
  // for the unknown outcome.
  std::vector<PeerStep> script = Join({Greeting(), {SendLine("250 ok")}, kEnvelope, kData});
  if (answer.empty()) {
    script.push_back(CloseConnection());
  } else {
    script.insert(script.end(), {SendLine(answer), Expect("QUIT"), CloseConnection()});
  }
  return script;
}

// The lines of a received dialogue that begin with prefix.
std::vector<std::string> LinesStartingWith(const std::string& received, std::string_view prefix) {
  // Splits on CRLF. Any text after the last CRLF is checked as a final line.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < received.size();) {
    const std::size_t end = received.find("\r\n", at);
    const std::string line = received.substr(at, end - at);
    if (line.starts_with(prefix)) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

// A server answering each connection as the case says: the attempts made,
// the waits on the injected clock, the outcome, and the same message (its
// Message-ID and Date) on every connection.
TEST(SendMail, RetriesOverNewConnectionsWithTheSameMessage) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The draw always returns its maximum, so the waits are 5 s, then 10 s. With --retry-for 12s the
  // second wait is cut to the 7 s left, and the third attempt fails with nothing left. A quota
  // failure is retried only with --retry-quota, and a connection closed after the data is never
  // retried.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> answers;  // one per connection the server takes
    std::vector<milliseconds> waits;
    FailureClass failureClass;  // kNone: sent
    std::string note;           // what the last reason ends with
  } cases[] = {
      {"two refusals, then taken",
       {"--retry", "3"},
       {"451 4.7.1 Try again later", "421 4.7.0 Too many connections", "250 queued"},
       {seconds(5), seconds(10)},
       FailureClass::kNone,
       ""},
      {"refused until the retries run out",
       {"--retry", "2"},
       {"451 4.7.1 later", "451 4.7.1 later", "451 4.7.1 later"},
       {seconds(5), seconds(10)},
       FailureClass::kTemporary,
       "(gave up after 3 attempts)"},
      {"the time budget ends the retries",
       {"--retry-for", "12s"},
       {"451 4.7.1 later", "451 4.7.1 later", "451 4.7.1 later"},
       {seconds(5), seconds(7)},
       FailureClass::kTemporary,
       "(gave up after 3 attempts)"},
      {"a quota is not retried unless asked",
       {"--retry", "3"},
       {"550 5.4.5 Daily user sending quota exceeded."},
       {},
       FailureClass::kQuota,
       "--retry-quota retries it too)"},
      {"a quota retried when asked",
       {"--retry", "3", "--retry-quota"},
       {"550 5.4.5 Daily user sending quota exceeded.", "250 queued"},
       {seconds(5)},
       FailureClass::kNone,
       ""},
      {"an unknown outcome is never retried",
       {"--retry", "3"},
       {""},
       {},
       FailureClass::kUnknownOutcome,
       "(not retried: a second copy of the message is worse than a delay)"},
      {"a permanent refusal is not retried",
       {"--retry", "3"},
       {"554 5.7.1 Rejected"},
       {},
       FailureClass::kPermanent,
       "554 5.7.1 Rejected"},
  };
  TempBody body("line one\r\n.dot line\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One peer per expected connection, all made up front; only the first is started here.
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (const std::string& answer : c.answers) {
      peers.push_back(std::make_unique<ScriptedPeer>(AnsweredAtTheEnd(answer)));
    }
    peers[0]->Start();
    // Every later peer listens on this same port, so each retry reconnects to the same address and
    // meets the next answer.
    const int port = peers[0]->Port();
    std::size_t serving = 0;
    std::vector<milliseconds> waits;
    std::chrono::steady_clock::time_point now{};
    // The injected sleep records the wait and moves the clock instead of waiting. It then swaps in
    // the next peer before SendMail connects again.
    const RetryEnvironment environment{[&now] { return now; },
                                       [&](milliseconds wait) {
                                         waits.push_back(wait);
                                         now += wait;
                                         // The next connection finds the server's next answer.
                                         peers[serving]->Stop();
                                         if (++serving < peers.size())
                                           peers[serving]->StartOn(port);
                                       },
                                       [](uint64_t max) { return max; }};
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--timeout", "10", kSender, kRecipient, body.Path(),
                             "127.0.0.1:" + std::to_string(port), "Hello"});
    const Outcome outcome = SendMail(Request(args), {}, nullptr, &environment);
    // Stops the peer of the last attempt, which no sleep followed. If the sleeps went past the
    // last peer, none is left to stop.
    if (serving < peers.size()) peers[serving]->Stop();

    EXPECT_EQ(FailureClassName(outcome.failureClass), FailureClassName(c.failureClass))
        << outcome.reason;
    EXPECT_TRUE(outcome.reason.ends_with(c.note)) << outcome.reason;
    EXPECT_EQ(waits, c.waits);
    // serving is the index of the last peer started, and that peer served an attempt if it is
    // still in range. For two refusals then taken, serving is 2, plus 1, giving 3 connections for
    // 2 waits.
    ASSERT_EQ(serving + (serving < peers.size() ? 1 : 0), c.waits.size() + 1)
        << "one connection per attempt";
    std::vector<std::string> ids;
    std::vector<std::string> dates;
    // Only the peers that served an attempt are read.
    for (std::size_t i = 0; i <= c.waits.size() && i < peers.size(); ++i) {
      EXPECT_EQ(peers[i]->Failures(), std::vector<std::string>{}) << "connection " << i;
      const std::string received = peers[i]->Received();
      for (const std::string& id : LinesStartingWith(received, "Message-ID: ")) ids.push_back(id);
      for (const std::string& date : LinesStartingWith(received, "Date: ")) dates.push_back(date);
    }
    ASSERT_EQ(ids.size(), c.waits.size() + 1);
    ASSERT_EQ(dates.size(), c.waits.size() + 1);
    // Every connection must carry the same Message-ID and Date lines as the first, so the message
    // is not made anew for each attempt.
    for (std::size_t i = 1; i < ids.size(); ++i) {
      EXPECT_EQ(ids[i], ids[0]);
      EXPECT_EQ(dates[i], dates[0]);
    }
  }
}

// Each case fails while reading local files, before connecting, with exit code 1 and the exact
// reason under its local failure prefix. A device such as /dev/null is refused as not a regular
// file.
TEST(SendMail, FailuresBeforeAnyConnection) {
  TempBody body("x\r\n");
  // Ready to greet and read one line should the client connect. Received then shows whether
  // anything arrived.
  ScriptedPeer peer({SendLine("220 ready"), ExpectAnyLine()});
  peer.Start();
  const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string bodyFile;
    std::string reason;
  } cases[] = {
      {"missing body file",
       {},
       "/nonexistent/quillo-body",
       "local failure: cannot read body file /nonexistent/quillo-body: No such file or directory"},
      {"body file is a folder",
       {},
       "/tmp",
       "local failure: cannot read body file /tmp: Is a directory"},
      {"missing attachment",
       {"--attach", "/nonexistent/a.pdf"},
       body.Path(),
       "local failure: cannot read attachment /nonexistent/a.pdf: No such file or directory"},
      {"attachment is a folder",
       {"--attach", "/tmp"},
       body.Path(),
       "local failure: cannot read attachment /tmp: Is a directory"},
      {"attachment is a device",
       {"--attach", "/dev/null"},
       body.Path(),
       "local failure: cannot read attachment /dev/null: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {kSender, kRecipient, c.bodyFile, host, "s"});
    const Outcome outcome = SendMail(Request(args));
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.reason, c.reason);
  }
  peer.Stop();
  EXPECT_EQ(peer.Received(), "") << "nothing may reach the server";
}

TEST(SendMail, RefusedConnectIsAFailureBeforeTheSession) {
  TempBody body("x\r\n");
  // Port 1 on loopback: nothing listens there in a test environment.
  const Outcome outcome = SendMail(Request({kSender, kRecipient, body.Path(), "127.0.0.1:1", "s"}));
  EXPECT_EQ(outcome.code, 1);
  // A refused connect is temporary, yet its exit code is 1, like the other failures before a
  // session.
  EXPECT_EQ(outcome.failureClass, FailureClass::kTemporary);
  EXPECT_EQ(outcome.reason,
            "temporary failure: cannot connect to 127.0.0.1 port 1: Connection refused");
}

}  // namespace
}  // namespace quillo
