#include "net/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_session.h"
#include "net/tcp_client.h"
#include "support/scripted_io_handler.h"
#include "support/scripted_peer.h"
#include "util/errors.h"
#include "util/messages.h"

namespace quillo {
namespace {

using test::ScriptedIOHandler;
using Lines = std::vector<std::string>;

TEST(Reply, SettersKeepCodeTextAndNumberInStep) {
  Reply reply;
  reply.SetTextCode("250");
  EXPECT_EQ(reply.NumericCode(), 250);
  reply.SetNumericCode(0);
  EXPECT_EQ(reply.TextCode(), "250");
  reply.SetNumericCode(354);
  EXPECT_EQ(reply.TextCode(), "354");
  reply.SetTextCode("");
  EXPECT_EQ(reply.NumericCode(), 354);
  reply.SetTextCode("abc");
  EXPECT_EQ(reply.NumericCode(), 0);
  reply.SetText({"x"});
  reply.Clear();
  EXPECT_EQ(reply.NumericCode(), 0);
  EXPECT_EQ(reply.TextCode(), "");
  EXPECT_TRUE(reply.Text().empty());
}

TEST(ReceiveReply, ReadsOneCompleteReplyFromThePeer) {
  struct Case {
    std::string received;
    int32_t code;
    std::string textCode;
    Lines text;
  } cases[] = {
      {"250-first\r\n250-second\r\n250 last\r\n", 250, "250", {"first", "second", "last"}},
      {"\r\n\r\n   \r\n220 ready\r\n", 220, "220", {"ready"}},
      {"250-x\r\n250\r\n", 250, "250", {"x", ""}},
      {"250-a\r\n251-b\r\n250 c\r\n", 250, "250", {"a", "b", "c"}},
      {"250-a\r\n  250 done  \r\n", 250, "250", {"a", "done"}},
      {"abc-x\r\nABC y\r\n", 0, "abc", {"x", "y"}},
      {"hello\r\n", 0, "hell", {"o"}},
  };
  for (const Case& c : cases) {
    test::ScriptedPeer peer({test::Send(c.received + "999 after\r\n"), test::Stall()});
    TcpClient client;
    ConnectToPeer(client, peer);
    client.ReceiveReply();
    const Reply& reply = client.LastReply();
    EXPECT_EQ(reply.NumericCode(), c.code) << c.received;
    EXPECT_EQ(reply.TextCode(), c.textCode) << c.received;
    EXPECT_EQ(reply.Text(), c.text) << c.received;
    EXPECT_EQ(client.ReadLine(), "999 after") << "the reply took no line of the next";
  }
}

TEST(ReplyError, CarriesTheCodeAndTheLinesOfTheRejectedReply) {
  TcpConnection connection;
  ScriptedIOHandler io;
  io.AddInput("550-5.1.1 no such user\r\n550 try another\r\nhello\r\n");
  connection.SetIOHandler(io.Handler());
  try {
    connection.SendCommand("RCPT TO:<x@example.org>", {250, 251});
    FAIL() << "expected ReplyError";
  } catch (const ReplyError& e) {
    EXPECT_EQ(e.ReplyCode(), 550);
    EXPECT_STREQ(e.what(), "5.1.1 no such user\r\ntry another\r\n");
  }
  EXPECT_EQ(io.Written(), "RCPT TO:<x@example.org>\r\n");
  EXPECT_EQ(connection.LastReply().Text(), (Lines{"5.1.1 no such user", "try another"}));
  try {
    connection.ReadReply({250});
    FAIL() << "expected ReplyError";
  } catch (const ReplyError& e) {
    EXPECT_EQ(e.ReplyCode(), 0);
    EXPECT_STREQ(e.what(), "o\r\n");
  }
}

TEST(SendCommand, AnyReplyAcceptsAnyCode) {
  TcpConnection connection;
  ScriptedIOHandler io;
  io.AddInput("500 unknown\r\n");
  connection.SetIOHandler(io.Handler());
  EXPECT_EQ(connection.SendCommand("RSET", kAnyReply), 500);
}

TEST(ReceiveReply, FailureBeforeTheEndKeepsThePreviousReply) {
  TcpConnection connection;
  ScriptedIOHandler io;
  io.AddInput("220 hi\r\n250-a\r\n");  // then the peer closes
  connection.SetIOHandler(io.Handler());
  connection.ReceiveReply();
  EXPECT_THROW(connection.ReceiveReply(), ConnectionClosedGracefully);
  EXPECT_EQ(connection.LastReply().NumericCode(), 220);
  EXPECT_EQ(connection.LastReply().Text(), Lines{"hi"});
}

TEST(ReceiveReply, EndlessRepliesStopAtTheLineLimit) {
  std::string longest;
  for (std::size_t i = 1; i < kMaxReplyLines; ++i) longest += "250-x\r\n";
  longest += "250 end\r\n";
  TcpConnection connection;
  ScriptedIOHandler io;
  io.AddInput(longest + longest.substr(0, longest.size() - 9) + "250-x\r\n250 end\r\n");
  connection.SetIOHandler(io.Handler());
  connection.ReceiveReply();
  EXPECT_EQ(connection.LastReply().Text().size(), kMaxReplyLines);
  EXPECT_THROW(connection.ReceiveReply(), ReplyTooManyLines);
  EXPECT_EQ(connection.LastReply().Text().back(), "end");
}

}  // namespace
}  // namespace quillo
