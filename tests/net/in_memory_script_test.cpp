// The in-memory script answers a command only once it was sent: a client
// that reads before it has written times out, a pipelined one gets each reply
// as its own command arrives.
#include "support/in_memory_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tcp_connection.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::CloseConnection;
using test::Expect;
using test::ExpectLinesUntil;
using test::InMemoryScript;
using test::SendLine;

TEST(InMemoryScript, AReplyWaitsForItsCommand) {
  InMemoryScript script({SendLine("220 ready"), Expect("EHLO me"), SendLine("250 hello"),
                         ExpectLinesUntil("."), SendLine("250 queued"), Expect("QUIT"),
                         SendLine("221 bye"), CloseConnection()});
  TcpConnection connection;
  connection.SetIOHandler(script.Io().Handler());
  EXPECT_EQ(connection.ReadReply(kAnyReply), 220);
  // Before EHLO, and with EHLO written only in part, there is nothing to read.
  EXPECT_THROW(connection.ReadReply(kAnyReply), ReadTimeout);
  connection.WriteText("EHLO m");
  EXPECT_THROW(connection.ReadReply(kAnyReply), ReadTimeout);
  connection.WriteText("e\r\n");
  EXPECT_EQ(connection.ReadReply(kAnyReply), 250);
  // Lines up to the "." wanted: the reply follows the "." only.
  connection.WriteText("one\r\ntwo\r\n");
  EXPECT_THROW(connection.ReadReply(kAnyReply), ReadTimeout);
  connection.WriteText(".\r\n");
  EXPECT_EQ(connection.ReadReply(kAnyReply), 250);
  // The close comes after QUIT's reply, not before QUIT.
  EXPECT_THROW(connection.ReadReply(kAnyReply), ReadTimeout);
  connection.WriteLine("QUIT");
  EXPECT_EQ(connection.ReadReply(kAnyReply), 221);
  EXPECT_THROW(connection.ReadReply(kAnyReply), ConnectionClosedGracefully);
  EXPECT_EQ(script.Failures(), std::vector<std::string>{});
}

TEST(InMemoryScript, PipelinedCommandsGetTheirRepliesAsTheyArrive) {
  InMemoryScript script({SendLine("220 ready"), Expect("MAIL FROM:<a@x.test>"), SendLine("250 a"),
                         Expect("RCPT TO:<b@x.test>"), SendLine("251 b"), Expect("DATA"),
                         SendLine("354 c")});
  TcpConnection connection;
  connection.SetIOHandler(script.Io().Handler());
  EXPECT_EQ(connection.ReadReply(kAnyReply), 220);
  connection.WriteText("MAIL FROM:<a@x.test>\r\nRCPT TO:<b@x.test>\r\n");
  EXPECT_EQ(connection.ReadReply(kAnyReply), 250);
  EXPECT_EQ(connection.ReadReply(kAnyReply), 251);
  EXPECT_THROW(connection.ReadReply(kAnyReply), ReadTimeout);
  connection.WriteLine("DATA");
  EXPECT_EQ(connection.ReadReply(kAnyReply), 354);
  EXPECT_EQ(script.Failures(), std::vector<std::string>{});
}

TEST(InMemoryScript, AWrongCommandIsAnsweredAndReported) {
  InMemoryScript script({SendLine("220 ready"), Expect("EHLO me"), SendLine("250 hello")});
  TcpConnection connection;
  connection.SetIOHandler(script.Io().Handler());
  EXPECT_EQ(connection.ReadReply(kAnyReply), 220);
  connection.WriteLine("HELO me");
  EXPECT_EQ(connection.ReadReply(kAnyReply), 250);
  EXPECT_EQ(script.Failures(),
            std::vector<std::string>{"step 1: expected \"EHLO me\", got \"HELO me\r\n\""});
}

}  // namespace
}  // namespace quillo
