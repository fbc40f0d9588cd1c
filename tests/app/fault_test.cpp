// The program against a server that fails at every step of the dialogue: it
// closes the connection, answers with garbage, sends an over-long line or an
// endless reply, or stalls. The exit code follows the phase, and the program
// never crashes or hangs (the sanitizer build runs the same table).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "support/scripted_peer.h"

namespace quillo {
namespace {

using test::CloseConnection;
using test::Expect;
using test::ExpectAnyLine;
using test::ExpectLinesUntil;
using test::PeerStep;
using test::ScriptedPeer;
using test::Send;
using test::SendLine;

// The whole authenticated dialogue, one step per entry.
std::vector<PeerStep> FullDialogue() {
  return {
      SendLine("220 ready"),                     // 0 greeting
      ExpectAnyLine(),                           // 1 EHLO
      Send("250-server\r\n250 AUTH LOGIN\r\n"),  // 2
      Expect("RSET"),                            // 3
      SendLine("250 ok"),                        // 4
      Expect("AUTH LOGIN"),                      // 5
      SendLine("334 VXNlcm5hbWU6"),              // 6
      Expect("dXNlcg=="),                        // 7
      SendLine("334 UGFzc3dvcmQ6"),              // 8
      Expect("cGFzcw=="),                        // 9
      SendLine("235 ok"),                        // 10
      Expect("MAIL FROM:<a@x.test>"),            // 11
      SendLine("250 ok"),                        // 12
      Expect("RCPT TO:<b@x.test>"),              // 13
      SendLine("250 ok"),                        // 14
      Expect("DATA"),                            // 15
      SendLine("354 go"),                        // 16
      ExpectLinesUntil("."),                     // 17 the message
      SendLine("250 queued"),                    // 18
      Expect("QUIT"),                            // 19
  };
}

// The first `steps` steps of the dialogue, then the given ending.
std::vector<PeerStep> Cut(std::size_t steps, std::vector<PeerStep> ending) {
  std::vector<PeerStep> script = FullDialogue();
  script.resize(steps);
  script.insert(script.end(), ending.begin(), ending.end());
  return script;
}

struct Row {
  std::string name;
  std::vector<PeerStep> script;
  int exitCode;
  const char* timeout = "10";
  // A part of the reason on standard error; "" where the timing decides it.
  const char* reason = "";
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // Closing after each step: before the EHLO reply has arrived the session is
  // not open (1); after it, every failure is 2; after the accepted end of data
  // only QUIT is lost, which does not count (0).
  for (std::size_t steps = 0; steps <= 19; ++steps) {
    int code = steps <= 2 ? 1 : steps <= 18 ? 2 : 0;
    rows.push_back(
        {"close after step " + std::to_string(steps), Cut(steps, {CloseConnection()}), code});
  }
  rows.push_back({"close in the middle of the message",
                  Cut(17, {ExpectAnyLine(), ExpectAnyLine(), CloseConnection()}), 2});
  rows.push_back({"garbage greeting",
                  {SendLine("hello there"), Expect("QUIT")},
                  1,
                  "10",
                  "the server sent \"hello there\", which is not an SMTP reply"});
  rows.push_back({"garbage to MAIL FROM", Cut(12, {SendLine("xyz"), Expect("QUIT")}), 2, "10",
                  "the server sent \"xyz\", which is not an SMTP reply"});
  rows.push_back({"a hexadecimal code to MAIL FROM", Cut(12, {SendLine("$FA ok"), Expect("QUIT")}),
                  2, "10", "the server sent \"$FA ok\", which is not an SMTP reply"});
  rows.push_back({"binary garbage to DATA",
                  Cut(16, {Send(std::string("\x01\xff\x00\x80 \r\n", 7)), Expect("QUIT")}), 2, "10",
                  "\xff\\x00\\x80\", which is not an SMTP reply"});
  rows.push_back({"greeting line of 4 MB",
                  {Send(std::string(4 << 20, 'x') + "\r\n")},
                  1,
                  "10",
                  "the server sent a line longer than 16384 bytes"});
  rows.push_back({"RCPT reply line of 4 MB",
                  Cut(14, {Send("250 " + std::string(4 << 20, 'y') + "\r\n")}), 2, "10",
                  "the server sent a line longer than 16384 bytes"});
  std::string endless;
  for (int i = 0; i < 20000; ++i) endless += "250-more and more\r\n";
  rows.push_back({"endless EHLO reply", Cut(2, {Send(endless)}), 1, "10",
                  "the server sent a reply of more than 1000 lines"});
  rows.push_back({"endless RSET reply", Cut(4, {Send(endless)}), 2, "10",
                  "the server sent a reply of more than 1000 lines"});
  rows.push_back({"stall at the greeting",
                  {test::Stall()},
                  1,
                  "1",
                  "no SMTP greeting arrived within the time limit; if the port speaks TLS from "
                  "the first byte (as port 465 does), try --tls"});
  rows.push_back(
      {"stall after EHLO", Cut(2, {test::Stall()}), 1, "1", "no reply within 1 s to EHLO "});
  rows.push_back(
      {"stall at the end of data", Cut(18, {test::Stall()}), 2, "1", "no reply within 1 s to ."});
  return rows;
}

TEST(Faults, EveryStepOfTheDialogue) {
  const std::string body = test::WriteTempFile("line 1\r\n.line 2\r\nline 3\r\n");
  for (Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer(std::move(row.script));
    peer.Start();
    test::Program program({"a@x.test", "b@x.test", body, "127.0.0.1:" + std::to_string(peer.Port()),
                           "s", "user", "pass"},
                          test::WithEnvironment({std::string("QUILLO_TIMEOUT=") + row.timeout}));
    test::Outcome outcome = program.Wait();
    peer.Stop();
    EXPECT_EQ(outcome.exitCode, row.exitCode);
    EXPECT_EQ(outcome.output,
              row.exitCode == 0 ? "" : "error: " + std::to_string(row.exitCode) + "\r\n");
    // One line of reason for every failure, none on success.
    if (row.exitCode == 0) {
      EXPECT_EQ(outcome.error, "");
    } else {
      EXPECT_TRUE(outcome.error.starts_with("quillo: ")) << outcome.error;
      EXPECT_EQ(outcome.error.find('\n'), outcome.error.size() - 1) << outcome.error;
      EXPECT_GT(outcome.error.size(), 12u) << outcome.error;
      EXPECT_NE(outcome.error.find(row.reason), std::string::npos) << outcome.error;
    }
  }
  std::remove(body.c_str());
}

}  // namespace
}  // namespace quillo
