// The quillo program run as a subprocess: argument counts, the usage text,
// the error line, the message on the wire and the argument scrubbing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "program_runner.h"
#include "support/scripted_peer.h"

namespace quillo {
namespace {

using test::Expect;
using test::ExpectAnyLine;
using test::ExpectLinesUntil;
using test::Outcome;
using test::Program;
using test::RunQuillo;
using test::ScriptedPeer;
using test::SendLine;
using test::WriteTempFile;

std::vector<std::string> SplitCrLf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string_view::npos;
       start = end + 2) {
    lines.emplace_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(Program, ArgumentCountsWithoutSending) {
  struct Case {
    int count;
    std::string output;
  } cases[] = {
      {0, UsageText()}, {4, UsageText()}, {6, ""}, {8, ""}, {9, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    // Argument 4 points at a port where nothing listens, should anything connect.
    for (int i = 1; i <= c.count; ++i)
      args.push_back(i == 4 ? "127.0.0.1:1" : "a" + std::to_string(i));
    Outcome run = RunQuillo(args);
    EXPECT_EQ(run.exitCode, 0) << c.count;
    EXPECT_EQ(run.output, c.output) << c.count;
  }
  // An empty argument ends the count: this is the usage case, not five arguments.
  Outcome run = RunQuillo({"a", "b", "", "d", "e"});
  EXPECT_EQ(run.output, UsageText());
}

TEST(Program, FailuresPrintTheErrorLine) {
  ScriptedPeer peer({SendLine("220 ready"), ExpectAnyLine()});
  peer.Start();
  const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
  std::string body = WriteTempFile("x");
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"a@x.test", "b@x.test", "/nonexistent/body", host, "s"}, 1},
      {{"a@x.test>\r\nRCPT TO:<x@y>", "b@x.test", body, host, "s"}, 1},
      {{"a@x.test", "b@x.test", body, "127.0.0.1:1", "s"}, 1},
  };
  for (const auto& c : cases) {
    Outcome run = RunQuillo(c.args);
    EXPECT_EQ(run.exitCode, c.code);
    EXPECT_EQ(run.output, "error: " + std::to_string(c.code) + "\r\n");
  }
  peer.Stop();
  EXPECT_EQ(peer.Received(), "") << "no connection may be made";
  std::remove(body.c_str());
}

TEST(Program, SendsTheHeaderBlockAndTheBodyLines) {
  // CR LF, lone CR, lone LF, LF CR, lines with leading dots, NUL ending the text.
  std::string body =
      WriteTempFile(std::string("a\r\nb\rc\nd\n\re\r\n.\r\n..x\n .y\nlast\0ignored", 36));
  ScriptedPeer peer({SendLine("220 ready"), ExpectAnyLine(), SendLine("250 ok"), Expect("RSET"),
                     SendLine("250 ok"), Expect("MAIL FROM:<alice@example.test>"),
                     SendLine("250 ok"), Expect("RCPT TO:<bob@example.test>"), SendLine("250 ok"),
                     Expect("RCPT TO:<carol@example.test>"), SendLine("250 ok"), Expect("DATA"),
                     SendLine("354 go"), ExpectLinesUntil("."), SendLine("250 queued"),
                     Expect("QUIT")});
  peer.Start();
  Outcome run = RunQuillo({"alice@example.test", "bob@example.test, carol@example.test", body,
                           "127.0.0.1:" + std::to_string(peer.Port()), "Hello there"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  // The program has ended; let the peer take in its last lines before stopping it.
  EXPECT_TRUE(peer.WaitFinished());
  peer.Stop();
  EXPECT_EQ(peer.Failures(), std::vector<std::string>{});

  std::string received = peer.Received();
  std::size_t data = received.find("DATA\r\n");
  ASSERT_NE(data, std::string::npos);
  std::vector<std::string> lines = SplitCrLf(received.substr(data + 6));
  auto blank = std::find(lines.begin(), lines.end(), "");
  ASSERT_NE(blank, lines.end());
  std::vector<std::string> headers(lines.begin(), blank);
  ASSERT_EQ(headers.size(), 9u);
  EXPECT_EQ(headers[0], "X-Library: Quillo Mail Library 1.0");
  EXPECT_EQ(headers[1], "From: alice@example.test");
  EXPECT_EQ(headers[2], "Subject: Hello there");
  EXPECT_EQ(headers[3], "To: bob@example.test, carol@example.test");
  EXPECT_EQ(headers[4], "Sender: <\"alice@example.test<alice\"@example.test>>");
  EXPECT_EQ(headers[5], "Reply-To: alice@example.test");
  EXPECT_TRUE(headers[6].starts_with("Date: ")) << headers[6];
  EXPECT_EQ(headers[7], "X-Priority: 3");
  EXPECT_EQ(headers[8], "X-Mailer: " + std::string(kIdentification));
  std::vector<std::string> bodyLines(blank + 1, lines.end());
  EXPECT_EQ(bodyLines, (std::vector<std::string>{"a", "b", "c", "d", "", "e", "..", "...x", " .y",
                                                 "last", ".", "QUIT"}));
  std::remove(body.c_str());
}

TEST(Program, EmptyBodyFileSendsNoBodyLines) {
  std::string body = WriteTempFile("");
  ScriptedPeer peer({SendLine("220 ready"), ExpectAnyLine(), SendLine("250 ok"), Expect("RSET"),
                     SendLine("250 ok"), ExpectAnyLine(), SendLine("250 ok"), ExpectAnyLine(),
                     SendLine("250 ok"), Expect("DATA"), SendLine("354 go"), ExpectLinesUntil("."),
                     SendLine("250 queued"), Expect("QUIT")});
  peer.Start();
  Outcome run =
      RunQuillo({"a@x.test", "b@x.test", body, "127.0.0.1:" + std::to_string(peer.Port()), "s"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(peer.WaitFinished());
  peer.Stop();
  std::string received = peer.Received();
  EXPECT_NE(received.find("X-Mailer: " + std::string(kIdentification) + "\r\n\r\n.\r\n"),
            std::string::npos);
  std::remove(body.c_str());
}

TEST(Program, UserAndPasswordLeaveTheProcessList) {
  std::string body = WriteTempFile("x");
  // The peer greets and then stalls, so the program sits waiting for EHLO's reply.
  ScriptedPeer peer({SendLine("220 ready"), ExpectAnyLine(), test::Stall()});
  peer.Start();
  Program program({"a@x.test", "b@x.test", body, "127.0.0.1:" + std::to_string(peer.Port()), "s",
                   "the-user", "the-secret-password"},
                  {"QUILLO_TIMEOUT=2"});
  // Once EHLO has arrived the program has long copied and wiped its arguments.
  for (int i = 0; i < 500 && peer.Received().find("EHLO") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in("/proc/" + std::to_string(program.Pid()) + "/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string cmdline = ss.str();
  EXPECT_NE(cmdline.find("a@x.test"), std::string::npos) << "cmdline not read";
  EXPECT_EQ(cmdline.find("the-secret-password"), std::string::npos);
  EXPECT_EQ(cmdline.find("the-user"), std::string::npos);
  Outcome run = program.Wait();
  EXPECT_EQ(run.exitCode, 1) << "a stalled server is cut by the read time-out";
  peer.Stop();
  std::remove(body.c_str());
}

}  // namespace
}  // namespace quillo
