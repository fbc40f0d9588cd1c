// The quillo program run as a subprocess: argument vectors (options,
// positionals, mistakes) with their standard output, standard error and exit
// code; sessions with a scripted server and their transcripts; --dry-run
// against what the server receives, read by Python's email package; the body
// from a pipe; --verbose and every other output free of credentials; the
// progress line on a pseudo-terminal; the argument scrubbing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/options.h"
#include "coders/base64_encoder.h"
#include "program_runner.h"
#include "support/python_runner.h"
#include "support/scripted_peer.h"

namespace quillo {
namespace {

using test::Expect;
using test::ExpectAnyLine;
using test::ExpectLinesUntil;
using test::Outcome;
using test::PeerStep;
using test::Program;
using test::ReadFile;
using test::RunQuillo;
using test::RunSettings;
using test::ScriptedPeer;
using test::Send;
using test::SendLine;
using test::WriteTempFile;

// A temporary file that lives as long as the object.
class TempFile {
 public:
  // WriteTempFile creates the file; a non-empty suffix then renames it to the same path plus the
  // suffix, so the program sees a name such as one ending in .pdf, and Path() reports the renamed
  // path.
  explicit TempFile(std::string_view bytes, std::string_view suffix = "") {
    path_ = WriteTempFile(bytes);
    if (!suffix.empty()) {
      const std::string named = path_ + std::string(suffix);
      std::rename(path_.c_str(), named.c_str());
      path_ = named;
    }
  }
  // Removes whatever sits at the path when the object goes. The tests may have replaced the
  // original there with a FIFO, a link or a changed file, and that is what gets removed.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string Host(const ScriptedPeer& peer) {
  return "127.0.0.1:" + std::to_string(peer.Port());
}

// The message as the server received it after DATA, without the end-of-data
// line and with the dot-stuffing undone, as a server stores it.
std::string ReceivedMessage(const std::string& received) {
  // The leading CR LF anchors DATA at the start of a line. The first such command in the
  // transcript is taken.
  const std::size_t data = received.find("\r\nDATA\r\n");
  if (data == std::string::npos) return "(no DATA)";
  // 8 is the length of "\r\nDATA\r\n", so start is the first byte of the message itself.
  const std::size_t start = data + 8;
  // Searching from start - 2 lets an empty message be found: its terminator "\r\n.\r\n" begins at
  // the CR LF that ends the DATA line. end is then start - 2, the loop below runs zero times, and
  // the result is "".
  const std::size_t end = received.find("\r\n.\r\n", start - 2);
  if (end == std::string::npos) return "(no end of data)";
  std::string message;
  // Each line is copied with its own CR LF. Running to end + 2 keeps the CR LF of the last message
  // line, which is the first two bytes of the terminator.
  for (std::size_t at = start; at < end + 2;) {
    // end was found, so every line before it has a CR LF and find never fails inside this loop.
    const std::size_t next = received.find("\r\n", at) + 2;
    std::string_view line(received.data() + at, next - at);
    // Only the first dot goes. For example, "..x\r\n" becomes ".x\r\n" and ".\r\n" becomes "\r\n",
    // the reverse of the stuffing the client applies.
    if (line.starts_with(".")) line.remove_prefix(1);
    message += line;
    at = next;
  }
  return message;
}

// The text without its "Date:" and "Message-ID:" lines and the random part
// of its boundaries, which differ between two runs.
std::string WithoutDate(std::string text) {
  // Each name carries the CR LF before it, so only a header at the start of a line matches. Only
  // its first occurrence is removed.
  for (std::string_view name : {"\r\nDate: ", "\r\nMessage-ID: "}) {
    const std::size_t at = text.find(name);
    // The erase runs from the CR LF before the name up to, but not including, the CR LF that ends
    // that line. For example, "a\r\nDate: x\r\nb" becomes "a\r\nb".
    if (at != std::string::npos) text.erase(at, text.find("\r\n", at + 2) - at);
  }
  // Keeps "=_NextPart_", the three letters and the underscore, and drops the 26 characters after
  // them, taken from a to z and 2 to 7. Boundaries from two runs then compare equal.
  static const std::regex kBoundary("(=_NextPart_[a-z]{3}_)[a-z2-7]{26}");
  return std::regex_replace(text, kBoundary, "$1");
}

// The session of a plain send: greeting, EHLO, RSET, the given envelope
// lines each answered 250, DATA, the message, QUIT.
std::vector<PeerStep> Session(const std::vector<std::string>& envelope) {
  // The order is fixed: greeting, any EHLO line, its reply at index 2, RSET, and its reply.
  // SessionOffering relies on the EHLO reply being at index 2.
  std::vector<PeerStep> steps = {SendLine("220 ready"), ExpectAnyLine(), SendLine("250 ok"),
                                 Expect("RSET"), SendLine("250 ok")};
  // Each envelope command must arrive exactly as given and in order. Each gets its 250 before the
  // next is expected, so the client is served one command at a time.
  for (const std::string& line : envelope) {
    steps.push_back(Expect(line));
    steps.push_back(SendLine("250 ok"));
  }
  // ExpectLinesUntil(".") takes the message up to the end-of-data line. The peer then answers 250
  // and expects QUIT last.
  steps.insert(steps.end(), {Expect("DATA"), SendLine("354 go"), ExpectLinesUntil("."),
                             SendLine("250 queued"), Expect("QUIT")});
  return steps;
}

// A session whose EHLO reply is ehlo, the envelope lines each answered 250.
std::vector<PeerStep> SessionOffering(std::string_view ehlo,
                                      const std::vector<std::string>& envelope) {
  // Replacing the step at index 2 swaps in a raw multi-line reply, such as "250-ok\r\n250
  // DSN\r\n", for the plain "250 ok".
  std::vector<PeerStep> steps = Session(envelope);
  steps[2] = Send(ehlo);
  return steps;
}

// A session with PIPELINING and CHUNKING whose envelope (RSET, MAIL and an
// RCPT for each recipient) the peer reads whole before the steps after it.
std::vector<PeerStep> Chunked(const std::vector<std::string>& recipients,
                              const std::vector<PeerStep>& after) {
  // Unlike Session, no reply follows RSET. ExpectAnyLine takes the MAIL line whatever its
  // parameters, and the RCPT lines must all arrive before any answer. This is how a pipelining
  // client behaves.
  std::vector<PeerStep> steps = {SendLine("220 ready"), ExpectAnyLine(),
                                 Send("250-ok\r\n250-PIPELINING\r\n250 CHUNKING\r\n"),
                                 Expect("RSET"), ExpectAnyLine()};
  for (const std::string& recipient : recipients) steps.push_back(Expect("RCPT TO:" + recipient));
  // after must supply the replies in command order: RSET, MAIL and one per RCPT. Two recipients
  // need four replies, and a fifth would be one too many, which the out-of-step cases send.
  steps.insert(steps.end(), after.begin(), after.end());
  return steps;
}

// The one chunk of the message of SessionsWithAScriptedServer, and QUIT.
const std::vector<PeerStep> kChunkAndQuit = {ExpectAnyLine(), ExpectLinesUntil(".line two"),
                                             Expect("QUIT")};

// One command line and what its run must yield. environment is put before the runner's defaults,
// so an entry such as QUILLO_TIMEOUT=10s wins over the runner's QUILLO_TIMEOUT=10.
struct ArgumentCase {
  std::vector<std::string> args;
  std::string output;        // exactly
  std::string errorPattern;  // a regular expression the whole of standard error matches
  int exitCode;
  std::vector<std::string> environment = {};
};

// Command lines that end before any server is needed (port 1: nothing
// listens there, should anything connect).
TEST(Program, ArgumentVectors) {
  // A real, readable body file, so that cases which get past the argument checks fail on their own
  // point (address, attachment or connection) and not on BODYFILE.
  TempFile body("hello\n");
  const std::string b = body.Path();
  const ArgumentCase cases[] = {
      {{}, UsageText(), "", 0},
      // Some arguments but not all: the same text, but no send to believe in.
      {{"a1"},
       UsageText() + "error: 1\r\n",
       "quillo: local failure: 1 argument: FROM TO BODYFILE HOST SUBJECT are needed \\(see quillo "
       "--help\\)\n",
       1},
      {{"a1", "a2", "a3", "a4"},
       UsageText() + "error: 1\r\n",
       "quillo: local failure: 4 arguments: FROM TO BODYFILE HOST SUBJECT are needed \\(see quillo "
       "--help\\)\n",
       1},
      {{"a1", "", "a3", "a4"},
       UsageText() + "error: 1\r\n",
       "quillo: local failure: 4 arguments: .*\n",
       1},
      {{"--help"}, HelpText(), "", 0},
      {{"-h", "a@x.test", "b@x.test", b, "127.0.0.1:1", "s"}, HelpText(), "", 0},
      {{"--version"}, VersionText(), "", 0},
      {{"-V"}, "quillo 1.08 (Quillo Mail Library 1.0)\n", "", 0},
      // The mends of the positional form: nothing is sent, and it says why.
      {{"a@x.test", "b@x.test", b, "127.0.0.1:1", "s", "user"},
       "error: 1\r\n",
       "quillo: local failure: 6 arguments: give USER and PASSWORD both, or neither\n",
       1},
      {{"a@x.test", "b@x.test", b, "127.0.0.1:1", "s", "u", "p", "x"},
       "error: 1\r\n",
       "quillo: local failure: 8 arguments: at most 7 .*\n",
       1},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9"},
       "error: 1\r\n",
       "quillo: local failure: 9 arguments.*\n",
       1},
      {{"a@x.test", "b@x.test", b, "127.0.0.1:1", ""},
       "error: 1\r\n",
       "quillo: local failure: argument 5 \\(SUBJECT\\) is empty\n",
       1},
      {{"--notify", "delay,never", "a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: --notify: \"delay,never\" is not never, nor a list of success, "
       "failure and delay "
       "joined by commas\n",
       1},
      {{"--require-dsn", "a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: --require-dsn needs one of --notify, --ret, --envid and --orcpt\n",
       1},
      {{"a@x.test", "", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: argument 2 \\(TO\\) is empty\n",
       1},
      {{"a@x.test", "b@x.test", b, "127.0.0.1:1", "s", "", "password"},
       "error: 1\r\n",
       "quillo: local failure: argument 6 \\(USER\\) is empty\n",
       1},
      // Options after the arguments, a port that is none, a bare IPv6 address
      // that may end in a port.
      {{"a@x.test", "b@x.test", b, "127.0.0.1:1", "s", "--starttls"},
       "error: 1\r\n",
       "quillo: local failure: --starttls after the arguments: options go before them .*\n",
       1},
      {{"a@x.test", "b@x.test", b, "localhost:99999", "s"},
       "error: 1\r\n",
       "quillo: local failure: HOST \"localhost:99999\": \"99999\" is not a port number \\(1 to "
       "65535\\)\n",
       1},
      {{"a@x.test", "b@x.test", b, "::1:2900", "s"},
       "error: 1\r\n",
       "quillo: local failure: HOST \"::1:2900\" may be the IPv6 address ::1 with port 2900: write "
       "\\[::1\\]:2900 for that, .*\n",
       1},
      // Option mistakes.
      {{"--bogus", "a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: unknown option --bogus \\(see quillo --help\\)\n",
       1},
      {{"--verbose", "a@x.test"},
       "error: 1\r\n",
       "quillo: local failure: 1 argument: FROM TO BODYFILE HOST SUBJECT are needed.*\n",
       1},
      {{"--timeout", "soon", "a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: --timeout: \"soon\" is not a whole number of seconds from 1 to "
       "2000000\n",
       1},
      {{"--port", "2525", "a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: --port 2525 and the port of HOST \"127.0.0.1:1\": give the port "
       "once\n",
       1},
      {{"--header", "Subject: again", "a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: --header: quillo writes the \"Subject\" header itself\n",
       1},
      // Addresses, checked before connecting.
      {{"Me <me@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: FROM: Address \"Me <me@x.test\": .*\n",
       1},
      {{"a@x.test", "a@example.org b@example.org", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: TO: Address \"a@example.org b@example.org\": blank outside "
       "quotes.*\n",
       1},
      {{"a@x.test>\r\nRCPT TO:<x@y>", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: FROM: Address .*\n",
       1},
      {{"a@x.test", ";", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: no recipient: TO, --cc and --bcc name no address\n",
       1},
      // Files, opened before connecting.
      {{"a@x.test", "b@x.test", "/nonexistent/body.txt", "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: cannot read body file /nonexistent/body.txt: No such file or "
       "directory\n",
       1},
      {{"--attach", "/nonexistent/a.pdf", "a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: local failure: cannot read attachment /nonexistent/a.pdf: No such file or "
       "directory\n",
       1},
      // The connection.
      {{"a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: temporary failure: cannot connect to 127.0.0.1 port 1: Connection refused\n",
       1},
      {{"--port", "1", "a@x.test", "b@x.test", b, "127.0.0.1", "s"},
       "error: 1\r\n",
       "quillo: temporary failure: cannot connect to 127.0.0.1 port 1: Connection refused\n",
       1},
      // A malformed QUILLO_TIMEOUT is said, not ignored in silence; the run goes on.
      {{"a@x.test", "b@x.test", b, "127.0.0.1:1", "s"},
       "error: 1\r\n",
       "quillo: warning: QUILLO_TIMEOUT=\"10s\" is not a whole number of seconds from 1 to "
       "2000000; ignored\nquillo: temporary failure: cannot connect to 127.0.0.1 port 1: "
       "Connection refused\n",
       1,
       {"QUILLO_TIMEOUT=10s"}},
  };
  // Each case starts a fresh process and waits for it. No server is started, so whatever connects
  // reaches port 1.
  for (const ArgumentCase& c : cases) {
    // On failure, the trace prints the argument vector of the case.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // An empty environment list gives the runner's defaults unchanged: LC_ALL=C and
    // QUILLO_TIMEOUT=10.
    const Outcome run = RunQuillo(c.args, test::WithEnvironment(c.environment));
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, c.output);
    // regex_match must cover the whole of standard error. An empty pattern therefore passes only
    // when nothing at all was written there.
    EXPECT_TRUE(std::regex_match(run.error, std::regex(c.errorPattern))) << run.error;
  }
}

// One session against a scripted peer. messageHolds and messageLacks are substrings looked for in
// ReceivedMessage's result; when no DATA arrived that result is "(no DATA)", so every lack passes.
struct SessionCase {
  const char* name;
  // "{host}" stands for 127.0.0.1:PORT, "{port}" for the port alone.
  std::vector<std::string> args;
  std::vector<PeerStep> script;
  int exitCode;
  std::string errorPattern;
  std::vector<std::string> messageHolds = {};
  std::vector<std::string> messageLacks = {};
};

TEST(Program, SessionsWithAScriptedServer) {
  // The body's last line starts with a dot. The server must receive it stuffed, and after
  // ReceivedMessage it reads ".line two" again.
  TempFile body("line one\n.line two\n");
  const std::string b = body.Path();
  const SessionCase cases[] = {
      {"display name, copies and blind copies",
       {"--cc", "Carol <c@x.test>, d@x.test", "--bcc", "hidden@x.test", "Me Myself <me@x.test>",
        "a@x.test", b, "{host}", "Hello"},
       Session({"MAIL FROM:<me@x.test>", "RCPT TO:<a@x.test>", "RCPT TO:<c@x.test>",
                "RCPT TO:<d@x.test>", "RCPT TO:<hidden@x.test>"}),
       0,
       "",
       {"\r\nFrom: \"Me Myself\" <me@x.test>\r\n", "\r\nTo: a@x.test\r\n",
        "\r\nCc: \"Carol\" <c@x.test>, d@x.test\r\n", "\r\nSender: me@x.test\r\n",
        "\r\nReply-To: me@x.test\r\n", "\r\n\r\nline one\r\n.line two\r\n"},
       {"hidden", "Bcc"}},
      {"a comment and a group among the recipients",
       {"--cc", "Undisclosed recipients:;", "a@x.test",
        "bob@example.org (Bob Smith), Team: t1@x.test, t2@x.test;", b, "{host}", "s"},
       Session({"MAIL FROM:<a@x.test>", "RCPT TO:<bob@example.org>", "RCPT TO:<t1@x.test>",
                "RCPT TO:<t2@x.test>"}),
       0,
       "",
       {"\r\nTo: \"Bob Smith\" <bob@example.org>, t1@x.test, t2@x.test\r\n"},
       {"Team", "Undisclosed", "\r\nCc:"}},
      {"quoted local part stays quoted",
       {"a@x.test", "\"john doe\"@x.test", b, "{host}", "s"},
       Session({"MAIL FROM:<a@x.test>", "RCPT TO:<\"john doe\"@x.test>"}),
       0,
       ""},
      {"HELO name and port option",
       {"--helo", "client.example", "--port", "{port}", "a@x.test", "b@x.test", b, "127.0.0.1",
        "s"},
       {SendLine("220 ready"), Expect("EHLO client.example"), SendLine("250 ok"), Expect("RSET"),
        SendLine("250 ok"), Expect("MAIL FROM:<a@x.test>"), SendLine("250 ok"),
        Expect("RCPT TO:<b@x.test>"), SendLine("250 ok"), Expect("DATA"), SendLine("354 go"),
        ExpectLinesUntil("."), SendLine("250 queued"), Expect("QUIT")},
       0,
       ""},
      {"extra headers, line breaks neutralised",
       {"--header", "X-Tag: one\r\nBcc: injected@x.test", "--header=List-Id: <l.x.test>",
        "a@x.test", "b@x.test", b, "{host}", "s"},
       Session({"MAIL FROM:<a@x.test>", "RCPT TO:<b@x.test>"}),
       0,
       "",
       {"\r\nX-Tag: one Bcc: injected@x.test\r\nList-Id: <l.x.test>\r\n"},
       {"\r\nBcc:"}},
      {"rejected recipient",
       {"a@x.test", "x@example.org", b, "{host}", "s"},
       {SendLine("220 ready"), ExpectAnyLine(), SendLine("250 ok"), Expect("RSET"),
        SendLine("250 ok"), Expect("MAIL FROM:<a@x.test>"), SendLine("250 ok"),
        Expect("RCPT TO:<x@example.org>"),
        SendLine("550 5.1.1 <x@example.org>: Recipient address rejected"), Expect("QUIT")},
       2,
       "quillo: recipient failure: RCPT TO:<x@example.org> rejected: 550 5.1.1 <x@example.org>: "
       "Recipient address "
       "rejected; the message went to nobody: correct or drop the address, or give --allow-partial "
       "to send to the others\n"},
      // PIPELINING and CHUNKING: no chunk before every RCPT is answered.
      {"a recipient refused: no chunk, nothing delivered",
       {"a@x.test", "b@x.test,c@x.test", b, "{host}", "s"},
       Chunked({"<b@x.test>", "<c@x.test>"},
               {SendLine("250 ok"), SendLine("250 ok"), SendLine("250 ok"),
                SendLine("550 5.1.1 no such user"), Expect("QUIT")}),
       2,
       "quillo: recipient failure: RCPT TO:<c@x.test> rejected: 550 5.1.1 no such user; the "
       "message went to "
       "nobody.*\n"},
      {"--allow-partial: the chunk and QUIT go together, a warning for the refused",
       {"--allow-partial", "a@x.test", "b@x.test,c@x.test", b, "{host}", "s"},
       Chunked({"<b@x.test>", "<c@x.test>"},
               {SendLine("250 ok"), SendLine("250 ok"), SendLine("250 ok"),
                SendLine("550 5.1.1 no such user"), kChunkAndQuit[0], kChunkAndQuit[1],
                kChunkAndQuit[2], SendLine("250 queued"), SendLine("221 bye")}),
       0,
       "quillo: warning: RCPT TO:<c@x.test> refused: 550 5.1.1 no such user; the message goes to "
       "the other recipients\n"},
      {"RSET answered twice: the extra reply is seen, no chunk leaves",
       {"a@x.test", "b@x.test", b, "{host}", "s"},
       Chunked({"<b@x.test>"}, {Send("250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n"), Expect("QUIT")}),
       2,
       "quillo: permanent failure: the server's replies are out of step \\(after RCPT "
       "TO:<b@x\\.test> came 250 ok\\): "
       "it answered some command twice, .*\n"},
      {"RSET answered twice, the extra reply late: the chunk's refusal in QUIT's place",
       {"a@x.test", "b@x.test", b, "{host}", "s"},
       Chunked({"<b@x.test>"}, {SendLine("250 ok"), SendLine("250 ok"), SendLine("250 ok"),
                                kChunkAndQuit[0], kChunkAndQuit[1], kChunkAndQuit[2],
                                Send("250 ok\r\n552 5.3.4 too big\r\n221 bye\r\n")}),
       2,
       "quillo: unknown outcome: the server's replies are out of step \\(after QUIT came 552 "
       "5\\.3\\.4 too big\\): "
       "it answered some command twice, .*\n"},
      // Delivery status notifications: only to a server that offers DSN.
      {"DSN offered: RET and ENVID on MAIL, NOTIFY and ORCPT on each RCPT",
       {"--notify", "failure,delay", "--ret", "hdrs", "--envid", "batch 7", "--orcpt",
        "--require-dsn", "a@x.test", "b@x.test,c@x.test", b, "{host}", "s"},
       SessionOffering("250-ok\r\n250 DSN\r\n",
                       {"MAIL FROM:<a@x.test> RET=HDRS ENVID=batch+207",
                        "RCPT TO:<b@x.test> NOTIFY=FAILURE,DELAY ORCPT=rfc822;b@x.test",
                        "RCPT TO:<c@x.test> NOTIFY=FAILURE,DELAY ORCPT=rfc822;c@x.test"}),
       0,
       ""},
      {"--notify never",
       {"--notify", "NEVER", "a@x.test", "b@x.test", b, "{host}", "s"},
       SessionOffering("250-ok\r\n250 DSN\r\n",
                       {"MAIL FROM:<a@x.test>", "RCPT TO:<b@x.test> NOTIFY=NEVER"}),
       0,
       ""},
      {"DSN not offered: sent without the requests, a warning",
       {"--notify", "success", "--ret", "full", "--orcpt", "a@x.test", "b@x.test", b, "{host}",
        "s"},
       Session({"MAIL FROM:<a@x.test>", "RCPT TO:<b@x.test>"}),
       0,
       "quillo: warning: the server does not offer DSN; sending without the delivery status "
       "requests\n"},
      {"DSN not offered, --require-dsn: nothing sent",
       {"--require-dsn", "--envid", "x", "a@x.test", "b@x.test", b, "{host}", "s"},
       {SendLine("220 ready"), ExpectAnyLine(), SendLine("250 ok"), Expect("QUIT")},
       2,
       "quillo: permanent failure: .* does not offer DSN, which --notify, --ret, --envid and "
       "--orcpt need; nothing "
       "was sent: leave out --require-dsn to send without them\n"},
      {"greeting refused",
       {"a@x.test", "b@x.test", b, "{host}", "s"},
       {SendLine("554 5.3.2 not now"), Expect("QUIT")},
       1,
       "quillo: permanent failure: the server refused the session: 554 5.3.2 not now\n"},
      {"no reply within the time limit",
       {"--timeout", "1", "a@x.test", "b@x.test", b, "{host}", "s"},
       {SendLine("220 ready"), ExpectAnyLine(), SendLine("250 ok"), Expect("RSET"),
        SendLine("250 ok"), Expect("MAIL FROM:<a@x.test>"), test::Stall()},
       2,
       "quillo: temporary failure: no reply within 1 s to MAIL FROM:<a@x.test>\n"},
  };
  // Each case has its own peer on its own port. The script is fixed before the program starts.
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    peer.Start();
    std::vector<std::string> args;
    // The argument is copied so that the placeholders can be replaced, without touching the case
    // table.
    for (std::string arg : c.args) {
      if (arg == "{host}") arg = Host(peer);
      if (arg == "{port}") arg = std::to_string(peer.Port());
      args.push_back(arg);
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = RunQuillo(args);
    // A time limit of 1 s ends the run loosely within three times it.
    if (args[0] == "--timeout") {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    // The peer must finish its script before Stop, so that steps after the program's last line,
    // such as the expected QUIT, are checked and not cut off.
    EXPECT_TRUE(peer.WaitFinished());
    peer.Stop();
    EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Standard output is empty on success and "error: N\r\n" otherwise. For example, an exit code
    // of 2 gives "error: 2\r\n".
    EXPECT_EQ(run.output, c.exitCode == 0 ? "" : "error: " + std::to_string(c.exitCode) + "\r\n");
    EXPECT_TRUE(std::regex_match(run.error, std::regex(c.errorPattern))) << run.error;
    // The message is taken as a server would store it: dot-stuffing undone and no end-of-data
    // line.
    const std::string message = ReceivedMessage(peer.Received());
    for (const std::string& part : c.messageHolds) {
      EXPECT_NE(message.find(part), std::string::npos) << part << "\n" << message;
    }
    for (const std::string& part : c.messageLacks) {
      EXPECT_EQ(message.find(part), std::string::npos) << part << "\n" << message;
    }
  }
}

// Fields of a message as Python's email package reads it, one line per
// message: "key=value" separated by TABs, values in hex.
constexpr std::string_view kReadMessages = R"PY(
import email, email.policy, sys
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = []
    fields = []
    for part in msg.walk():
        defects += [type(d).__name__ for d in part.defects]
        for name, value in part.items():
            defects += [type(d).__name__ for d in getattr(value, "defects", ())]
    fields.append("defects=" + ",".join(defects).encode().hex())
    fields.append("type=" + msg.get_content_type().encode().hex())
    for name in ("From", "To", "Cc", "Bcc", "Sender", "Reply-To", "Subject", "X-Tag"):
        if msg[name] is not None:
            fields.append(name + "=" + str(msg[name]).encode().hex())
    for part in msg.walk():
        if part.is_multipart():
            continue
        fields.append("part=" + (part.get_content_type() + " " + (part.get_filename() or "")).encode().hex())
        fields.append("data=" + part.get_payload(decode=True).hex())
    print("\t".join(fields))
)PY";

// Turns each pair of hex digits into one byte. For example, "4142" gives "AB"; an odd final digit
// is dropped, and an empty string gives an empty result.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// The fields of each message, in order; a key may repeat.
std::vector<std::vector<std::pair<std::string, std::string>>> ReadMessages(
    const std::vector<std::string>& messages) {
  std::vector<std::vector<std::pair<std::string, std::string>>> all;
  // The Python reader prints one line per message, in the order the messages were given.
  for (const std::string& line : testing::RunPython(kReadMessages, messages)) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
      const std::size_t equals = field.find('=');
      // Only the first '=' splits key from value. Values are hex, so they hold neither '=' nor
      // TAB, and the split never falls inside one.
      fields.emplace_back(field.substr(0, equals), FromHex(field.substr(equals + 1)));
    }
    all.push_back(fields);
  }
  return all;
}

// Returns the value of the nth field with this key, counting from zero, so that repeated keys such
// as part and data can be reached in order.
std::string Field(const std::vector<std::pair<std::string, std::string>>& fields,
                  std::string_view key, std::size_t nth = 0) {
  for (const auto& [k, v] : fields) {
    // nth is decremented only when the key matches, because && stops early. With nth 1, the first
    // "part" compares 1 and fails, leaving 0, and the second "part" is returned.
    if (k == key && nth-- == 0) return v;
  }
  // "(none)" keeps a missing field apart from a present, empty one. For example, an empty defects
  // list is "".
  return "(none)";
}

// --dry-run writes exactly what a server receives after DATA for the same
// arguments (the Date aside), and Python's email package reads it without a
// defect: headers, the body and each attachment byte for byte.
TEST(Program, DryRunIsWhatTheServerReceives) {
  // The body mixes CR LF, bare LF, non-ASCII UTF-8, a line with one leading dot and one with two,
  // and has no final line break. Every one of these must survive both paths alike.
  const std::string bodyText = "Grüße,\r\n.a line with a dot\nbare LF\n..two dots\r\nlast";
  TempFile body(bodyText);
  // 70000 bytes of pseudo-random data, which makes a base64 attachment spanning many encoded
  // lines.
  std::string binary(70000, '\0');
  // A fixed seed gives the same bytes on every run. Each 32-bit output is cut to its low byte.
  std::mt19937 random(12);
  for (char& c : binary) c = static_cast<char>(random());
  // The suffixes steer the attachment's content type: .pdf is expected to become application/pdf,
  // and an unknown extension application/octet-stream.
  TempFile pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n", ".pdf");
  TempFile data(binary, ".unknownext");
  const std::vector<std::string> options = {
      "--cc",          "Carol <c@x.test>", "--bcc",    "hidden@x.test", "--header",
      "X-Tag: tagged", "--attach",         pdf.Path(), "--attach",      data.Path()};
  const std::vector<std::string> positionals = {"Jürgen Ä <me@x.test>", "a@x.test", body.Path()};
  // Put ahead of the runner's LC_ALL=C, this first entry wins, so the non-ASCII display name and
  // subject are read as UTF-8.
  const RunSettings utf8 = test::WithEnvironment({"LC_ALL=C.UTF-8"});

  // The dry run gets the same options and positionals, plus --dry-run. Its host on port 1 must
  // never be contacted, since the run is expected to succeed.
  std::vector<std::string> args = options;
  args.push_back("--dry-run");
  args.insert(args.end(), positionals.begin(), positionals.end());
  args.insert(args.end(), {"127.0.0.1:1", "Grüße"});
  const Outcome dry = RunQuillo(args, utf8);
  ASSERT_EQ(dry.exitCode, 0) << dry.error;
  EXPECT_EQ(dry.error, "");

  // The Bcc address is expected in the envelope as an RCPT. The header checks below expect it to
  // be absent from the message.
  ScriptedPeer peer(Session({"MAIL FROM:<me@x.test>", "RCPT TO:<a@x.test>", "RCPT TO:<c@x.test>",
                             "RCPT TO:<hidden@x.test>"}));
  peer.Start();
  args = options;
  args.insert(args.end(), positionals.begin(), positionals.end());
  args.insert(args.end(), {Host(peer), "Grüße"});
  const Outcome sent = RunQuillo(args, utf8);
  EXPECT_EQ(sent.exitCode, 0) << sent.error;
  EXPECT_TRUE(peer.WaitFinished());
  peer.Stop();
  EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
  const std::string received = ReceivedMessage(peer.Received());
  // The dry-run output and the received message must be equal byte for byte. Only the Date and
  // Message-ID lines and the random part of the boundaries are left out.
  EXPECT_EQ(WithoutDate(dry.output), WithoutDate(received));
  // Checks that the dry run did write a Date header, so that the stripping above cannot hide a
  // missing one.
  EXPECT_NE(dry.output.find("\r\nDate: "), std::string::npos);

  const auto messages = ReadMessages({dry.output});
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  // The email package found no defect in any part or header of the message.
  EXPECT_EQ(Field(m, "defects"), "");
  EXPECT_EQ(Field(m, "type"), "multipart/mixed");
  EXPECT_EQ(Field(m, "From"), "Jürgen Ä <me@x.test>");
  EXPECT_EQ(Field(m, "To"), "a@x.test");
  EXPECT_EQ(Field(m, "Cc"), "Carol <c@x.test>");
  EXPECT_EQ(Field(m, "Bcc"), "(none)");
  EXPECT_EQ(Field(m, "Sender"), "me@x.test");
  EXPECT_EQ(Field(m, "Reply-To"), "me@x.test");
  EXPECT_EQ(Field(m, "Subject"), "Grüße");
  EXPECT_EQ(Field(m, "X-Tag"), "tagged");
  EXPECT_EQ(Field(m, "part", 0), "text/plain ");
  // The body must come back with every line ending turned into CR LF and a CR LF added after
  // "last". Dots stay as written, since the decoded payload holds no stuffing.
  EXPECT_TRUE(Field(m, "data", 0)
                  .starts_with("Grüße,\r\n.a line with a dot\r\nbare LF\r\n..two dots\r\nlast\r\n"))
      << Field(m, "data", 0);
  // Attachment names are expected as base names, without the temporary directory.
  const std::string pdfName = pdf.Path().substr(pdf.Path().rfind('/') + 1);
  const std::string dataName = data.Path().substr(data.Path().rfind('/') + 1);
  EXPECT_EQ(Field(m, "part", 1), "application/pdf " + pdfName);
  EXPECT_TRUE(Field(m, "data", 1) == "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
  EXPECT_EQ(Field(m, "part", 2), "application/octet-stream " + dataName);
  EXPECT_TRUE(Field(m, "data", 2) == binary) << "the binary attachment differs";
}

// --header values fold at their blanks, and a word no line could hold or
// non-ASCII text goes as encoded words: no line over 998 octets, lines near
// 78 where a blank allows, and Python's email package reads the value back.
TEST(Program, ExtraHeaderValuesStayWithinTheLineLimits) {
  TempFile body("text\n");
  std::string words;
  // Gives "word0 word1 ... word299", a value far longer than one line with a blank between every
  // word, so it can fold near 78 octets.
  for (int i = 0; i < 300; ++i)
    words += (i > 0 ? " " : "") + std::string("word") + std::to_string(i);
  std::string unbroken;
  // Pieces such as "abc,def;=?0abc,def;=?1" are repeated and then cut to exactly 100001 octets.
  // With no blank there is nowhere to fold, so the value has to be split into encoded words of at
  // most 998 octets a line.
  for (int i = 0; unbroken.size() < 100001; ++i) unbroken += "abc,def;=?" + std::to_string(i);
  unbroken.resize(100001);
  struct {
    const char* name;
    std::string value;
    std::size_t longestLine;
  } cases[] = {
      {"words", words, 78},
      {"one word of 100,001 octets", unbroken, 998},
      {"non-ASCII text",
       "Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln, " +
           words.substr(0, words.find(" ", 150)),
       78},
      {"a long word between words", "before " + std::string(5000, 'x') + " after", 998},
  };
  std::vector<std::string> outputs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome dry = RunQuillo({"--dry-run", "--header", "X-Tag: " + c.value, "a@x.test",
                                   "b@x.test", body.Path(), "127.0.0.1:1", "s"},
                                  test::WithEnvironment({"LC_ALL=C.UTF-8"}));
    ASSERT_EQ(dry.exitCode, 0) << dry.error;
    // The header block runs up to the first blank line. Body lines are not measured.
    const std::string headers = dry.output.substr(0, dry.output.find("\r\n\r\n"));
    std::size_t longest = 0;
    // Measures each header line without its CR LF. The min covers the last header line, which has
    // no CR LF after it once the block is cut before "\r\n\r\n".
    for (std::size_t at = 0; at < headers.size();) {
      const std::size_t end = std::min(headers.find("\r\n", at), headers.size());
      longest = std::max(longest, end - at);
      at = end + 2;
    }
    EXPECT_LE(longest, c.longestLine);
    outputs.push_back(dry.output);
  }
  // All outputs go through one Python run, and the results come back in case order.
  const auto messages = ReadMessages(outputs);
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(Field(messages[i], "defects"), "") << cases[i].name;
    // The value read back must equal the original exactly, so folding and encoded words have to
    // undo to the same bytes.
    EXPECT_TRUE(Field(messages[i], "X-Tag") == cases[i].value) << cases[i].name;
  }
}

// BODYFILE "-" reads standard input: a pipe, here fed in one stream, whose
// bytes go out as a file's would; the dry run shows the same body.
TEST(Program, BodyFromAPipe) {
  std::string input;
  // 20000 lines ending in LF. Each seventh line starts with a dot, for example ".0 line", then "1
  // line", up to ".7 line", so dot-stuffing is exercised throughout the stream.
  for (int i = 0; i < 20000; ++i) input += (i % 7 == 0 ? "." : "") + std::to_string(i) + " line\n";
  ScriptedPeer peer(Session({"MAIL FROM:<a@x.test>", "RCPT TO:<b@x.test>"}));
  peer.Start();
  const Outcome run =
      RunQuillo({"a@x.test", "b@x.test", "-", Host(peer), "piped"}, test::WithInput(input));
  EXPECT_EQ(run.exitCode, 0) << run.error;
  EXPECT_EQ(run.error, "");
  EXPECT_TRUE(peer.WaitFinished());
  peer.Stop();
  std::string expected;
  // The expected body is the input with each LF turned into CR LF. The input ends in LF, so every
  // find succeeds and nothing is left over.
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t end = input.find('\n', at);
    expected += input.substr(at, end - at) + "\r\n";
    at = end + 1;
  }
  const std::string message = ReceivedMessage(peer.Received());
  // The body follows the blank line that ends the headers. After unstuffing, it must equal the
  // input exactly.
  EXPECT_TRUE(message.ends_with("\r\n\r\n" + expected)) << message.substr(0, 600);

  const Outcome dry = RunQuillo({"--dry-run", "a@x.test", "b@x.test", "-", "127.0.0.1:1", "piped"},
                                test::WithInput(input));
  EXPECT_EQ(dry.exitCode, 0);
  // A dry run on the same piped input shows the same message, apart from the Date and Message-ID
  // lines and the boundaries.
  EXPECT_EQ(WithoutDate(dry.output), WithoutDate(message));
  // An empty input is an empty body, not a failure.
  const Outcome empty = RunQuillo({"--dry-run", "a@x.test", "b@x.test", "-", "127.0.0.1:1", "s"},
                                  test::WithInput(""));
  EXPECT_EQ(empty.exitCode, 0);
  // With no input, the output still ends with the blank line that closes the headers, and no body
  // line follows it.
  EXPECT_TRUE(empty.output.ends_with("\r\n\r\n")) << empty.output;
}

// Waits up to ten seconds for the server to have received text.
bool AwaitReceived(const ScriptedPeer& peer, std::string_view text) {
  // Polls every millisecond, 10000 times, so it gives up after ten seconds or more.
  for (int i = 0; i < 10000; ++i) {
    if (peer.Received().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Opens a FIFO for writing once its reader has opened it (ten seconds at most,
// so a program that never opens it cannot hold the test).
int OpenFifoWriter(const std::string& path) {
  for (int i = 0; i < 10000; ++i) {
    // Opening a FIFO to write with O_NONBLOCK fails while no reader has it open, so the loop polls
    // and never blocks. O_CLOEXEC keeps the write end out of processes spawned meanwhile.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Once the reader is there, the descriptor goes back to blocking writes, so that WriteAll
      // waits for the program to read.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

void WriteAll(int fd, std::string_view bytes) {
  // Writes until done, or until the first write that fails or writes nothing; the remaining bytes
  // are then dropped.
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The body as it goes out: every line ended by CR LF.
std::string WithCrLf(std::string_view text) {
  std::string out;
  // Only LF is replaced, and a CR is left as it is. For example, "a\nb\n" becomes "a\r\nb\r\n".
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// One message from a@x.test to b@x.test whose 354 comes after a pause of
// 300 ms: time for a test to change a file the client is about to send.
std::vector<PeerStep> SessionPausingBeforeData() {
  // Answers every command at once except DATA. Its 354 reply comes through SendInPieces after 300
  // ms, which is the window the change tests act in.
  return {SendLine("220 ready"),
          ExpectAnyLine(),
          SendLine("250 ok"),
          Expect("RSET"),
          SendLine("250 ok"),
          Expect("MAIL FROM:<a@x.test>"),
          SendLine("250 ok"),
          Expect("RCPT TO:<b@x.test>"),
          SendLine("250 ok"),
          Expect("DATA"),
          test::SendInPieces("354 go\r\n", {1}, std::chrono::milliseconds(300)),
          ExpectLinesUntil("."),
          SendLine("250 queued"),
          Expect("QUIT")};
}

// A body that is not a regular file is kept in a temporary file before the
// session opens, within the time limit for its first byte; a regular body
// file that changes while it is sent never goes out as something else.
TEST(Program, BodyInputThatIsNoRegularFileOrChanges) {
  // About 300000 bytes of numbered lines, more than a single pipe buffer holds, so a FIFO writer
  // has to wait for the program to read.
  std::string lines;
  for (int i = 0; lines.size() < 300000; ++i) lines += "line " + std::to_string(i) + "\n";
  enum class Body {
    kFifoWithWriter,
    kFifoWithoutWriter,
    kFifoStallingWriter,  // writes half, stalls past the time limit, writes the rest
    kTruncatedInSession,  // cut to a third once DATA has been sent
    kGrownInSession,      // more text appended once DATA has been sent
  };
  const struct Case {
    const char* name;
    Body body;
    int exitCode;
    std::string errorPattern;  // "{path}" stands for the body's path
    bool endOfData;            // the server received the end-of-data line
  } cases[] = {
      {"FIFO with a writer", Body::kFifoWithWriter, 0, "", true},
      {"FIFO without a writer", Body::kFifoWithoutWriter, 1,
       "quillo: local failure: cannot read body file {path}: nothing to read within 2 s\n", false},
      {"FIFO writer that stalls", Body::kFifoStallingWriter, 0, "", true},
      {"body truncated during the send", Body::kTruncatedInSession, 2,
       "quillo: local failure: body file changed while sending\n", false},
      {"body grown during the send", Body::kGrownInSession, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three FIFO kinds replace the file with a FIFO; the other two keep a regular file and
    // change it during the session.
    const bool fifo = c.body == Body::kFifoWithWriter || c.body == Body::kFifoWithoutWriter ||
                      c.body == Body::kFifoStallingWriter;
    // A FIFO case starts with an empty file only to get a fresh path. The file is removed and a
    // FIFO made in its place, which the TempFile destructor removes later.
    TempFile file(fifo ? "" : lines);
    const std::string path = file.Path();
    if (fifo) {
      std::remove(path.c_str());
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    // The 354 reply comes after a pause, in which the body file changes.
    std::vector<PeerStep> script = SessionPausingBeforeData();
    // With no writer, the program is expected never to connect. An empty script lets the peer
    // accept, yet expect nothing.
    if (c.body == Body::kFifoWithoutWriter) script.clear();
    ScriptedPeer peer(script);
    peer.Start();
    bool heardDuringStall = false;
    // The actor runs beside the program and captures the case, the path and heardDuringStall by
    // reference. It is joined before any of them is read.
    std::thread actor([&] {
      switch (c.body) {
        case Body::kFifoWithWriter:
        case Body::kFifoStallingWriter: {
          const int fd = OpenFifoWriter(path);
          if (fd < 0) return;
          // A plain writer writes everything at once. A stalling writer sends only the first 1000
          // bytes before its pause.
          const std::size_t half = c.body == Body::kFifoWithWriter ? lines.size() : 1000;
          WriteAll(fd, std::string_view(lines).substr(0, half));
          if (c.body == Body::kFifoStallingWriter) {
            // 2500 ms is beyond the --timeout of 2 s given below. The program must keep reading
            // once the first byte has come, rather than fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            // Past the time limit: a session already open would have sent EHLO.
            heardDuringStall = !peer.Received().empty();
          }
          WriteAll(fd, std::string_view(lines).substr(half));
          close(fd);
          break;
        }
        case Body::kFifoWithoutWriter:
          break;
        case Body::kTruncatedInSession:
          // Waits for DATA and then cuts the file to 100000 bytes, inside the 300 ms pause before
          // the 354 reply.
          if (AwaitReceived(peer, "\r\nDATA\r\n")) {
            EXPECT_EQ(truncate(path.c_str(), 100000), 0);
          }
          break;
        case Body::kGrownInSession:
          if (AwaitReceived(peer, "\r\nDATA\r\n")) {
            // Appends after DATA. The success check below expects the original lines only, so the
            // appended text must not go out.
            std::ofstream(path, std::ios::binary | std::ios::app) << "appended\n";
          }
          break;
      }
    });
    const auto start = std::chrono::steady_clock::now();
    // --timeout 2 limits both the wait for the body's first byte and the session's replies. The
    // time taken is measured around the whole run.
    const Outcome run =
        RunQuillo({"--timeout", "2", "a@x.test", "b@x.test", path, Host(peer), "s"});
    const auto took = std::chrono::steady_clock::now() - start;
    actor.join();
    // WaitFinished is skipped for the empty script, which has no steps to finish.
    if (!script.empty()) peer.WaitFinished();
    peer.Stop();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.error;
    EXPECT_EQ(run.output, c.exitCode == 0 ? "" : "error: " + std::to_string(c.exitCode) + "\r\n");
    // The expected text is the error pattern with {path} replaced by the real path. It is compared
    // exactly, not as a regular expression.
    const std::string error = std::regex_replace(c.errorPattern, std::regex("\\{path\\}"), path);
    EXPECT_EQ(run.error, error);
    const std::string received = peer.Received();
    const std::size_t data = received.find("\r\nDATA\r\n");
    // Counts as ended only if an end-of-data line follows DATA. Failures must send none, so that
    // the server discards the partial message.
    const bool ended =
        data != std::string::npos && received.find("\r\n.\r\n", data) != std::string::npos;
    EXPECT_EQ(ended, c.endOfData) << received.substr(0, 300);
    if (c.exitCode == 0) {
      const std::string message = ReceivedMessage(received);
      // In each success case the message ends with the full original body. For the FIFOs this
      // means the whole stream; for the grown file, nothing appended.
      EXPECT_TRUE(message.ends_with("\r\n\r\n" + WithCrLf(lines)))
          << message.substr(0, 300) << "..."
          << message.substr(message.size() - std::min<std::size_t>(message.size(), 300));
    }
    if (c.body == Body::kFifoWithoutWriter) {
      EXPECT_EQ(received, "") << "no session before the body is read";
      // The 2 s limit plus slack: a FIFO that no one opens must not hold the program for much
      // longer than its time limit.
      EXPECT_LT(took, std::chrono::seconds(6)) << "a FIFO without a writer holds the program";
    }
    if (c.body == Body::kFifoStallingWriter) {
      EXPECT_FALSE(heardDuringStall) << "the session opened before the body was read";
    }
    if (c.body == Body::kTruncatedInSession && data != std::string::npos) {
      // What went out is a front part of the body as it stood.
      const std::string sent = received.substr(data + 8);
      EXPECT_LT(sent.size(), WithCrLf(lines).size());
    }
  }
}

// An attachment is read through the descriptor opened before connecting: a
// file put in its place during the session changes nothing, and one cut
// short fails naming the file, with no end of data.
TEST(Program, AttachmentSwappedOrChangedDuringTheSession) {
  std::string bytes;
  // About 200000 bytes of numbered records. The truncation to 1000 bytes leaves far less than
  // this.
  for (int i = 0; bytes.size() < 200000; ++i) bytes += "record " + std::to_string(i) + "\n";
  enum class Change { kTruncated, kGrown, kFifoInItsPlace, kRandomDeviceInItsPlace };
  const struct Case {
    const char* name;
    Change change;
    int exitCode;
    std::string errorPattern;  // "{path}" stands for the attachment's path
  } cases[] = {
      {"truncated", Change::kTruncated, 2,
       "quillo: local failure: attachment {path} changed while sending\n"},
      {"grown", Change::kGrown, 0, ""},
      {"a FIFO put in its place", Change::kFifoInItsPlace, 0, ""},
      {"a link to /dev/urandom put in its place", Change::kRandomDeviceInItsPlace, 0, ""},
  };
  TempFile body("Hi\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh attachment per case, since the changes below destroy or replace it.
    TempFile attachment(bytes, ".txt");
    const std::string path = attachment.Path();
    // The replacement is made at a second path and renamed over the first. The directory entry
    // changes in one step, while the program keeps the descriptor it opened on the original file.
    const std::string other = path + ".new";
    // The 354 reply comes after a pause, in which the attachment changes.
    const std::vector<PeerStep> script = SessionPausingBeforeData();
    ScriptedPeer peer(script);
    peer.Start();
    std::thread actor([&] {
      // Acts only once DATA has been seen. The attachment was therefore opened before connecting,
      // and is still unread in the 300 ms pause.
      if (!AwaitReceived(peer, "\r\nDATA\r\n")) return;
      switch (c.change) {
        case Change::kTruncated:
          // Cuts the open file itself, so the program's descriptor sees fewer bytes than the size
          // it started with.
          EXPECT_EQ(truncate(path.c_str(), 1000), 0);
          break;
        case Change::kGrown:
          std::ofstream(path, std::ios::binary | std::ios::app) << "appended\n";
          break;
        case Change::kFifoInItsPlace:
          EXPECT_EQ(mkfifo(other.c_str(), 0600), 0);
          EXPECT_EQ(std::rename(other.c_str(), path.c_str()), 0);
          break;
        case Change::kRandomDeviceInItsPlace:
          // The link to /dev/urandom would give endless random bytes to any reopening of the path.
          EXPECT_EQ(symlink("/dev/urandom", other.c_str()), 0);
          EXPECT_EQ(std::rename(other.c_str(), path.c_str()), 0);
          break;
      }
    });
    // --timeout 5 keeps a program that stalls on a replaced path from holding the test for the
    // runner's default of 10 s.
    const Outcome run = RunQuillo(
        {"--timeout", "5", "--attach", path, "a@x.test", "b@x.test", body.Path(), Host(peer), "s"});
    actor.join();
    // Only a successful case runs the script to QUIT. A failed one is stopped wherever it stands.
    if (c.exitCode == 0) peer.WaitFinished();
    peer.Stop();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.error;
    EXPECT_EQ(run.output, c.exitCode == 0 ? "" : "error: " + std::to_string(c.exitCode) + "\r\n");
    EXPECT_EQ(run.error, std::regex_replace(c.errorPattern, std::regex("\\{path\\}"), path));
    const std::string received = peer.Received();
    const std::size_t data = received.find("\r\nDATA\r\n");
    const bool ended =
        data != std::string::npos && received.find("\r\n.\r\n", data) != std::string::npos;
    // An end-of-data line must follow DATA exactly when the run succeeded.
    EXPECT_EQ(ended, c.exitCode == 0) << received.substr(0, 300);
    if (c.exitCode == 0) {
      // Data index 1 is the attachment, since index 0 is the text body. It must equal the original
      // bytes, unaffected by any change.
      const auto messages = ReadMessages({ReceivedMessage(received)});
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(Field(messages[0], "defects"), "");
      EXPECT_TRUE(Field(messages[0], "data", 1) == bytes) << "the attachment differs";
    }
  }
}

// An attachment that yields fewer bytes than its size is named in the
// reason. A sysfs attribute is such a file: a size of a page, a few bytes.
TEST(Program, AnAttachmentShorterThanItsSizeIsNamed) {
  // A sysfs attribute whose stat size, a page per the comment above, is larger than the few bytes
  // a read gives.
  const std::string path = "/sys/class/net/lo/address";
  struct stat status {};
  // Skipped where the attribute is missing or reports 64 bytes or less, since then it is not
  // shorter than its size.
  if (stat(path.c_str(), &status) != 0 || status.st_size <= 64) {
    GTEST_SKIP() << "no sysfs attribute to read";
  }
  TempFile body("hello\n");
  RunSettings settings;
  // The runner appends quillo's path after the wrapper, so sh sees it as $0 and the arguments as
  // "$@". exec replaces the shell, so the exit code and memory are quillo's, and the dry-run
  // output is thrown away.
  settings.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null"};
  const Outcome run = RunQuillo(
      {"--dry-run", "--attach", path, "a@x.test", "b@x.test", body.Path(), "127.0.0.1:1", "s"},
      settings);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.error, "quillo: local failure: attachment " + path + " changed while sending\n");
}

// Help, version and usage lines that cannot be written are a failure with
// its reason, not a silent success.
TEST(Program, HelpThatCannotBeWrittenFails) {
  // Each case writes only to standard output: the help, the version, or the usage lines of a run
  // with no arguments.
  const struct {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{"--help"}, "the help"},
      {{"--version"}, "the version"},
      {{}, "the usage lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunSettings settings;
    // Standard output goes to /dev/full, where every write fails with "No space left on device".
    // The reason in the expected message names that error.
    settings.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
    const Outcome run = RunQuillo(c.args, settings);
    // The failure must be exit code 1 with a reason on standard error, not a silent exit code 0.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.error, "quillo: local failure: cannot write " + c.what +
                             " to standard output: No space left on device; check where "
                             "standard output goes\n");
  }
}

// A body of one line of 200 MB goes out through --dry-run in a small, fixed
// amount of memory, not one that grows with the line.
TEST(Program, AHugeSingleLineBodyInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer, the peak includes the sanitizer's own memory, so no bound on the
  // program's would hold.
  GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#endif
  // WriteTempFile only makes an empty file to get a path. The stream below then truncates it and
  // writes the body.
  const std::string path = WriteTempFile("");
  {
    std::ofstream out(path, std::ios::binary);
    // 200 chunks of 1 MiB of 'x' and one final LF: a single line of 200 MiB plus one byte.
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) out << chunk;
    out << "\n";
  }
  RunSettings settings;
  // The copy goes to /dev/null, so the test holds none of it.
  settings.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null"};
  const Outcome run =
      RunQuillo({"--dry-run", "a@x.test", "b@x.test", path, "127.0.0.1:1", "s"}, settings);
  // The 200 MiB file is removed before the checks, so a failed expectation does not leave it
  // behind.
  std::remove(path.c_str());
  EXPECT_EQ(run.exitCode, 0) << run.error;
  // wait4's ru_maxrss gives the peak in KiB. It must be positive, which shows usage was reported
  // at all.
  EXPECT_GT(run.peakMemoryKib, 0);
  // 64 MiB is under a third of the line's length, so holding the line in memory would exceed it.
  EXPECT_LT(run.peakMemoryKib, 64 * 1024) << "KiB at the peak";
}

// Secret files and commands and the CA file that would never answer: each
// run ends within three times its limit, before anything connects (the
// server hears nothing), and leaves no process holding its standard error.
TEST(Program, SourcesThatNeverAnswerEndBeforeConnecting) {
  // The time limit given to every case. The run must end within three times this value.
  constexpr auto kLimit = std::chrono::seconds(1);
  TempFile body("hello\n");
  // One FIFO that nothing writes to serves the password-file, token-file and CA-file cases alike.
  const test::TempFifo fifo;
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string errorPattern;
  } cases[] = {
      {"password file, a FIFO without a writer",
       {"--user", "u", "--password-file", fifo.Path()},
       "quillo: local failure: the secret file \".*\" gave no line within 1 s; is it a FIFO nobody "
       "writes "
       "to\\?\n"},
      {"token file, a FIFO without a writer",
       {"--user", "u", "--oauth2-token-file", fifo.Path()},
       "quillo: local failure: the secret file \".*\" gave no line within 1 s; .*\n"},
      {"CA file, a FIFO without a writer",
       {"--starttls", "--ca-file", fifo.Path()},
       "quillo: local failure: cannot load the CA file \".*\": it could not be read within 1 s; "
       ".*\n"},
      {"silent password command",
       {"--user", "u", "--password-command", "sleep 30"},
       "quillo: local failure: the secret command printed no line within 1 s; it was ended\n"},
      {"token command whose background child holds the pipe",
       {"--user", "u", "--oauth2-token-command", "echo; sleep 30 &"},
       "quillo: local failure: the secret command printed nothing on its first line\n"},
      {"password command flooding, then waiting",
       {"--user", "u", "--password-command", "head -c 1048576 /dev/zero; sleep 30"},
       "quillo: local failure: the secret command printed more than 65536 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server as far as STARTTLS, where the CA file used to be read.
    ScriptedPeer peer({SendLine("220 ready"), ExpectAnyLine(), Send("250-mx\r\n250 STARTTLS\r\n"),
                       Expect("STARTTLS"), SendLine("220 go"), test::Stall()});
    peer.Start();
    // --timeout goes first with kLimit in seconds. Each case's options follow, then the
    // positionals naming the peer.
    std::vector<std::string> args = {"--timeout", std::to_string(kLimit.count())};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"a@x.test", "b@x.test", body.Path(), Host(peer), "s"});
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = RunQuillo(args);
    // The runner reads both outputs to their ends before reaping the program. A child left holding
    // standard error, such as a background sleep 30, would stretch the run far past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * kLimit);
    peer.Stop();
    // Nothing reached the peer, so each source was given up on before connecting.
    EXPECT_EQ(peer.Received(), "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "error: 1\r\n");
    EXPECT_TRUE(std::regex_match(run.error, std::regex(c.errorPattern))) << run.error;
  }
}

// The encoded form of the bytes, as the program would send or show it.
std::string Base64(std::string_view bytes) {
  return EncodeOnce<Base64Encoder>(bytes);
}

// Distinctive strings, so that any trace of the credentials in an output can be found by a plain
// search.
constexpr const char* kUser = "quillo-user-7731";
constexpr const char* kPassword = "Pa55-w0rd!sec";

// Every form of the credentials that must never be shown.
std::vector<std::string> SecretForms() {
  // The raw user and password, each base64-encoded, and two encoded NUL-joined forms; the one with
  // the leading NUL is the form AUTH PLAIN sends.
  const std::string user = kUser;
  const std::string password = kPassword;
  return {user,
          password,
          Base64(user),
          Base64(password),
          Base64(std::string(1, '\0') + user + '\0' + password),
          Base64(user + '\0' + password)};
}

// The peer offers AUTH LOGIN and expects the encoded user name, then the encoded password.
// afterPassword continues from the server's reply to the password.
std::vector<PeerStep> LoginSession(std::vector<PeerStep> afterPassword) {
  std::vector<PeerStep> steps = {SendLine("220 ready"),
                                 ExpectAnyLine(),
                                 Send("250-server\r\n250 AUTH LOGIN\r\n"),
                                 Expect("RSET"),
                                 SendLine("250 ok"),
                                 Expect("AUTH LOGIN"),
                                 SendLine("334 VXNlcm5hbWU6"),
                                 Expect(Base64(kUser)),
                                 SendLine("334 UGFzc3dvcmQ6"),
                                 Expect(Base64(kPassword))};
  steps.insert(steps.end(), afterPassword.begin(), afterPassword.end());
  return steps;
}

// --verbose shows the dialogue with placeholders for the credentials; no
// output of any run, successful or not, holds them in any form.
TEST(Program, NoCredentialInAnyOutput) {
  TempFile body("the body\n");
  const std::string b = body.Path();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<PeerStep> script;  // empty: no server
    int exitCode;
    std::string errorPattern;
  } cases[] = {
      {"verbose, accepted",
       {"--verbose"},
       LoginSession({SendLine("235 2.7.0 ok"), Expect("MAIL FROM:<a@x.test>"), SendLine("250 ok"),
                     Expect("RCPT TO:<b@x.test>"), SendLine("250 ok"), Expect("DATA"),
                     SendLine("354 go"), ExpectLinesUntil("."), SendLine("250 queued"),
                     Expect("QUIT")}),
       0,
       "S: 220 ready\nC: EHLO .*\nS: 250-server\nS: 250 AUTH LOGIN\nC: RSET\nS: 250 ok\nC: AUTH "
       "LOGIN\nS: 334 VXNlcm5hbWU6\nC: <user name>\nS: 334 UGFzc3dvcmQ6\nC: <password>\nS: 235 "
       "2.7.0 ok\nC: MAIL FROM:<a@x.test>\nS: 250 ok\nC: RCPT TO:<b@x.test>\nS: 250 ok\nC: "
       "DATA\nS: 354 go\nC: <message, [0-9]+ bytes>\nC: .\nS: 250 queued\nC: QUIT\n"},
      {"verbose, password rejected",
       {"-v"},
       LoginSession({SendLine("535 5.7.8 Authentication credentials invalid"), Expect("QUIT")}),
       3,
       "(.*\n)*C: <password>\nS: 535 5.7.8 Authentication credentials invalid\nC: QUIT\n"
       "quillo: credentials failure: AUTH LOGIN failed: the server rejected the user name or "
       "password \\(535\\); server "
       "said: \"5.7.8 Authentication credentials invalid\"\n"},
      {"verbose, a 535 that repeats the password and holds C1 controls",
       {"-v"},
       LoginSession({SendLine("535 5.7.8 " + Base64(kPassword) +
                              " \xC2\x9B"
                              "2J \x9B"
                              "2J"),
                     Expect("QUIT")}),
       3,
       "(.*\n)*C: <password>\nS: 535 5.7.8 <credentials> \\\\xc2\\\\x9b2J \\\\x9b2J\nC: QUIT\n"
       "quillo: credentials failure: AUTH LOGIN failed: .* said: \"5.7.8 <credentials> "
       "\\\\xc2\\\\x9b2J "
       "\\\\x9b2J\"\n"},
      {"no reply to the user name",
       {"--verbose", "--timeout", "1"},
       {SendLine("220 ready"), ExpectAnyLine(), Send("250-server\r\n250 AUTH LOGIN\r\n"),
        Expect("RSET"), SendLine("250 ok"), Expect("AUTH LOGIN"), SendLine("334 VXNlcm5hbWU6"),
        test::Stall()},
       2,
       "(.*\n)*C: <user name>\nC: QUIT\nquillo: temporary failure: no reply within 1 s to <user "
       "name>\n"},
      {"dry run", {"--dry-run", "--verbose"}, {}, 0, ""},
      {"bad option",
       {"--verbose=1"},
       {},
       1,
       "quillo: local failure: option --verbose takes no value\n"},
      {"refused connect",
       {"--verbose", "--port", "1"},
       {},
       1,
       "quillo: temporary failure: cannot connect to .*\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script means a case that must never reach a server, so no peer is started for it.
    std::optional<ScriptedPeer> peer;
    // Without a peer, the bare address is used. The "refused connect" case adds --port 1 to it.
    std::string host = "127.0.0.1";
    if (!c.script.empty()) {
      peer.emplace(c.script);
      peer->Start();
      host = Host(*peer);
    }
    std::vector<std::string> args = c.options;
    // The user and password go in as the sixth and seventh positionals, so every case has
    // credentials to leak.
    args.insert(args.end(), {"a@x.test", "b@x.test", b, host, "s", kUser, kPassword});
    const Outcome run = RunQuillo(args);
    if (peer) {
      EXPECT_TRUE(peer->WaitFinished());
      peer->Stop();
      EXPECT_EQ(peer->Failures(), std::vector<std::string>{});
    }
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(std::regex_match(run.error, std::regex(c.errorPattern))) << run.error;
    // Every secret form is searched for in both outputs, whatever the case's outcome.
    for (const std::string& secret : SecretForms()) {
      EXPECT_EQ(run.output.find(secret), std::string::npos) << secret;
      EXPECT_EQ(run.error.find(secret), std::string::npos) << secret;
    }
  }
}

// A 5 MiB message shows the progress line on a terminal (a pseudo-terminal
// from Python's pty module), cleared at the end; not without a terminal, not
// with --no-progress, not with --verbose.
TEST(Program, ProgressLineOnlyOnATerminal) {
  // A Python script, given at build time, that runs a program on a pseudo-terminal and records
  // what it displays into the file named as its first argument.
  const std::string ptyRun = QUILLO_PTY_RUN;
  std::string text;
  // Lines are added until the text reaches 5 MiB. Each LF becomes CR LF on the way out and headers
  // are added, so the message is shown as 5.1 MiB.
  while (text.size() < (5u << 20))
    text += "a line of the body that is about sixty bytes long......\n";
  TempFile body(text);
  // Receives what the pseudo-terminal displayed in the terminal cases.
  TempFile shown("");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool terminal;
    bool progress;
  } cases[] = {
      {"terminal", {}, true, true},
      {"no terminal", {}, false, false},
      {"terminal, --no-progress", {"--no-progress"}, true, false},
      {"terminal, --verbose", {"--verbose"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Session({"MAIL FROM:<a@x.test>", "RCPT TO:<b@x.test>"}));
    peer.Start();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"a@x.test", "b@x.test", body.Path(), Host(peer), "big"});
    RunSettings settings;
    // The wrapper puts quillo on the pseudo-terminal. The runner's pipes then see only the
    // wrapper's own output.
    if (c.terminal) settings.wrapper = {"/usr/bin/python3", ptyRun, shown.Path()};
    const Outcome run = RunQuillo(args, settings);
    EXPECT_TRUE(peer.WaitFinished());
    peer.Stop();
    EXPECT_EQ(run.exitCode, 0) << run.error;
    // With a terminal, the display is read from the recording. Without one, progress would have to
    // appear on standard error.
    const std::string terminal = c.terminal ? ReadFile(shown.Path()) : run.error;
    // The progress line starts with CR and first shows 0 B at 0%.
    const bool drawn = terminal.find("\rquillo: 0 B of 5.1 MiB (0%)") != std::string::npos;
    EXPECT_EQ(drawn, c.progress) << ::testing::PrintToString(terminal.substr(0, 300));
    if (c.progress) {
      // Cleared: the last thing shown is a blank line the width of the widest.
      const std::size_t last = terminal.rfind('\r', terminal.size() - 2);
      ASSERT_NE(last, std::string::npos);
      const std::string tail = terminal.substr(last);
      EXPECT_EQ(tail, "\r" + std::string(tail.size() - 2, ' ') + "\r");
      // Every update rewrites the same line with CR, so no LF appears anywhere in the display.
      EXPECT_EQ(terminal.find('\n'), std::string::npos) << "one line, never a new one";
    }
    // With --verbose on a terminal, the dialogue appears there instead of the progress line.
    if (c.terminal && !c.options.empty() && c.options[0] == "--verbose") {
      EXPECT_NE(terminal.find("C: <message, "), std::string::npos);
    }
  }
}

// Each run must leave USER and PASSWORD out of the process's visible command line while the
// program is still running.
TEST(Program, UserAndPasswordLeaveTheProcessList) {
  TempFile body("x");
  // Positional or after options: USER and PASSWORD are found and wiped.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--timeout", "2", "--no-progress"}}) {
    // The peer greets and then stalls, so the program sits waiting for EHLO's reply.
    ScriptedPeer peer({SendLine("220 ready"), ExpectAnyLine(), test::Stall()});
    peer.Start();
    std::vector<std::string> args = options;
    args.insert(args.end(), {"a@x.test", "b@x.test", body.Path(), Host(peer), "s", "the-user",
                             "the-secret-password"});
    // Program is used directly, not RunQuillo, so that the process can be inspected while it
    // waits. QUILLO_TIMEOUT=2 also gives the run with no options its 2 s limit.
    Program program(args, test::WithEnvironment({"QUILLO_TIMEOUT=2"}));
    // Once EHLO has arrived the program has long copied and wiped its arguments.
    for (int i = 0; i < 500 && peer.Received().find("EHLO") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // ReadFile gives an empty string if the process has gone. The next check then fails with
    // "cmdline not read", instead of passing for lack of text.
    const std::string cmdline = ReadFile("/proc/" + std::to_string(program.Pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("a@x.test"), std::string::npos) << "cmdline not read";
    EXPECT_EQ(cmdline.find("the-secret-password"), std::string::npos);
    EXPECT_EQ(cmdline.find("the-user"), std::string::npos);
    const Outcome run = program.Wait();
    // The stalled EHLO reply runs into the 2 s limit, set by the option or by QUILLO_TIMEOUT.
    EXPECT_EQ(run.exitCode, 1) << "a stalled server is cut by the read time-out";
    EXPECT_TRUE(std::regex_match(
        run.error, std::regex("quillo: temporary failure: no reply within 2 s to EHLO .*\n")))
        << run.error;
    peer.Stop();
  }
}

// Splits at each CR LF and drops any text after the last one. For example, "a\r\nb" gives {"a"}.
std::vector<std::string> SplitCrLf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string_view::npos;
       start = end + 2) {
    lines.emplace_back(text.substr(start, end - start));
  }
  return lines;
}

// The positional form sends what it sent before, but for the Sender header,
// which now holds the sender's address.
TEST(Program, SendsTheHeaderBlockAndTheBodyLines) {
  // CR LF, lone CR, lone LF, LF CR, lines with leading dots, NUL ending the text.
  TempFile body(std::string("a\r\nb\rc\nd\n\re\r\n.\r\n..x\n .y\nlast\0ignored", 36));
  ScriptedPeer peer(Session({"MAIL FROM:<alice@example.test>", "RCPT TO:<bob@example.test>",
                             "RCPT TO:<carol@example.test>"}));
  peer.Start();
  const Outcome run = RunQuillo({"alice@example.test", "bob@example.test, carol@example.test",
                                 body.Path(), Host(peer), "Hello there"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "");
  // The program has ended; let the peer take in its last lines before stopping it.
  EXPECT_TRUE(peer.WaitFinished());
  peer.Stop();
  EXPECT_EQ(peer.Failures(), std::vector<std::string>{});

  const std::string received = peer.Received();
  // The first DATA line of the transcript. The 6 bytes of "DATA\r\n" are skipped to reach the
  // header block.
  const std::size_t data = received.find("DATA\r\n");
  ASSERT_NE(data, std::string::npos);
  const std::vector<std::string> lines = SplitCrLf(received.substr(data + 6));
  // The first empty line separates the headers from the body.
  const auto blank = std::find(lines.begin(), lines.end(), "");
  ASSERT_NE(blank, lines.end());
  const std::vector<std::string> headers(lines.begin(), blank);
  // Exactly ten headers, in this order. Any extra or missing header fails here before the single
  // checks below.
  ASSERT_EQ(headers.size(), 10u);
  EXPECT_EQ(headers[0], "X-Library: Quillo Mail Library 1.0");
  EXPECT_EQ(headers[1], "From: alice@example.test");
  EXPECT_EQ(headers[2], "Subject: Hello there");
  EXPECT_EQ(headers[3], "To: bob@example.test, carol@example.test");
  EXPECT_EQ(headers[4], "Sender: alice@example.test");
  EXPECT_EQ(headers[5], "Reply-To: alice@example.test");
  EXPECT_TRUE(headers[6].starts_with("Date: ")) << headers[6];
  EXPECT_EQ(headers[7], "X-Priority: 3");
  EXPECT_TRUE(headers[8].starts_with("Message-ID: <")) << headers[8];
  // The Message-ID's domain is expected to be that of the sender, example.test.
  EXPECT_TRUE(headers[8].ends_with("@example.test>")) << headers[8];
  EXPECT_EQ(headers[9], "X-Mailer: " + std::string(kIdentification));
  // The body file is built with an explicit length of 36 so that it keeps the NUL and the text
  // after it. Lone CR, lone LF, and LF then CR each end a line ("d", "", "e"), dots are stuffed
  // (".." and "...x"), " .y" is left alone, and the NUL ends the text after "last". The
  // end-of-data line and QUIT follow.
  const std::vector<std::string> bodyLines(blank + 1, lines.end());
  EXPECT_EQ(bodyLines, (std::vector<std::string>{"a", "b", "c", "d", "", "e", "..", "...x", " .y",
                                                 "last", ".", "QUIT"}));
}

// An empty body file must still give a complete message, with headers and no body lines.
TEST(Program, EmptyBodyFileSendsNoBodyLines) {
  TempFile body("");
  ScriptedPeer peer(Session({"MAIL FROM:<a@x.test>", "RCPT TO:<b@x.test>"}));
  peer.Start();
  const Outcome run = RunQuillo({"a@x.test", "b@x.test", body.Path(), Host(peer), "s"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(peer.WaitFinished());
  peer.Stop();
  // The blank line that ends the headers is followed at once by the end-of-data line.
  EXPECT_NE(peer.Received().find("X-Mailer: " + std::string(kIdentification) + "\r\n\r\n.\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quillo
