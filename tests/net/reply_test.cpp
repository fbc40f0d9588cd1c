/*
 * Tests Reply and the reply reading of TcpClient and TcpConnection: parsing of three-digit codes,
 * multi-line replies and the bounds on replies in time, line count and bytes. ReceiveReply fills
 * LastReply only when a whole reply has been read. SendCommand writes a command and checks the
 * reply code against an accepted list, and failures come out as typed exceptions that carry the
 * offending line or reply. Trickle and Repeat build slow or repetitive peer input for the bounding
 * tests.
 */
#include "net/reply.h"

#include <gtest/gtest.h>

#include <chrono>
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

// Text and numeric codes are kept in step, but some writes leave the other side as it was.
TEST(Reply, SettersKeepCodeTextAndNumberInStep) {
  Reply reply;
  reply.SetTextCode("250");
  EXPECT_EQ(reply.NumericCode(), 250);
  // A numeric code of 0 leaves the text code as it was.
  reply.SetNumericCode(0);
  EXPECT_EQ(reply.TextCode(), "250");
  reply.SetNumericCode(354);
  EXPECT_EQ(reply.TextCode(), "354");
  // An empty text code leaves the numeric code as it was.
  reply.SetTextCode("");
  EXPECT_EQ(reply.NumericCode(), 354);
  // A text code that is not a valid code gives numeric 0.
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
  };
  for (const Case& c : cases) {
    // A trailing line is appended to each case to show that ReceiveReply stops right after the
    // last line of the reply.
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

// A reply code is three decimal digits, 2-5, 0-5, 0-9, then a blank, a hyphen
// or the end: no other notation of a number counts as one.
TEST(ReceiveReply, ALineWithoutAReplyCodeIsAProtocolError) {
  // Each failing line is carried whole in MalformedReply, including the continuation line that
  // broke a reply already under way.
  struct Case {
    std::string received;
    std::string line;  // the line MalformedReply holds
  } cases[] = {
      {"$FA ok\r\n", "$FA ok"},
      {"0xFA ok\r\n", "0xFA ok"},
      {"xFA ok\r\n", "xFA ok"},
      {"+250 ok\r\n", "+250 ok"},
      {"-250 ok\r\n", "-250 ok"},
      {"25 ok\r\n", "25 ok"},
      {"2500 ok\r\n", "2500 ok"},
      {"250x ok\r\n", "250x ok"},
      {"250\tok\r\n", "250\tok"},
      {"\xEF\xBC\x92"
       "50 ok\r\n",
       "\xEF\xBC\x92"
       "50 ok"},  // a full-width digit
      {"160 ok\r\n", "160 ok"},
      {"260 ok\r\n", "260 ok"},
      {"620 ok\r\n", "620 ok"},
      {"abc-x\r\nABC y\r\n", "abc-x"},
      {"hello\r\n", "hello"},
      {"+OK POP3 server ready\r\n", "+OK POP3 server ready"},
      // A continuation line as well.
      {"250-first\r\nsecond\r\n250 last\r\n", "second"},
      {"250-first\r\n$FA last\r\n", "$FA last"},
  };
  for (const Case& c : cases) {
    test::ScriptedPeer peer({test::Send(c.received), test::Stall()});
    TcpClient client;
    ConnectToPeer(client, peer);
    try {
      client.ReceiveReply();
      ADD_FAILURE() << "read as " << client.LastReply().NumericCode() << ": " << c.received;
    } catch (const MalformedReply& e) {
      EXPECT_EQ(e.Line(), c.line);
    }
  }
}

// Even a text code that looks right gets numeric 0 unless its digits fall in range: "599" fails on
// its second digit and "600" on its first.
TEST(Reply, ACodeIsReadInDecimalOnly) {
  struct Case {
    std::string code;
    int number;
  } cases[] = {{"250", 250}, {"554", 554}, {"599", 0}, {"200", 200}, {"354", 354},
               {"$FA", 0},   {"0x1F", 0},  {"+25", 0}, {" 25", 0},   {"2500", 0},
               {"160", 0},   {"260", 0},   {"600", 0}};
  for (const Case& c : cases) {
    Reply reply;
    reply.SetTextCode(c.code);
    EXPECT_EQ(reply.NumericCode(), c.number) << c.code;
  }
}

// SendCommand appends CR LF, and when the code is not in the list it throws ReplyError. Its what()
// joins the reply's lines, each ending in CR LF.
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
  // The line after the rejected reply has no code, so the next read fails as malformed.
  EXPECT_THROW(connection.ReadReply({250}), MalformedReply);
}

TEST(SendCommand, AnyReplyAcceptsAnyCode) {
  TcpConnection connection;
  ScriptedIOHandler io;
  io.AddInput("500 unknown\r\n");
  connection.SetIOHandler(io.Handler());
  // With kAnyReply, no code is rejected, and SendCommand returns the code it read.
  EXPECT_EQ(connection.SendCommand("RSET", kAnyReply), 500);
}

TEST(ReceiveReply, FailureBeforeTheEndKeepsThePreviousReply) {
  TcpConnection connection;
  ScriptedIOHandler io;
  io.AddInput("220 hi\r\n250-a\r\n");  // then the peer closes
  connection.SetIOHandler(io.Handler());
  connection.ReceiveReply();
  // The second reply breaks off after "250-a", so LastReply still holds the 220 reply.
  EXPECT_THROW(connection.ReceiveReply(), ConnectionClosedGracefully);
  EXPECT_EQ(connection.LastReply().NumericCode(), 220);
  EXPECT_EQ(connection.LastReply().Text(), Lines{"hi"});
}

TEST(ReceiveReply, EndlessRepliesStopAtTheLineLimit) {
  std::string longest;
  // The first reply has exactly kMaxReplyLines lines: kMaxReplyLines - 1 continuations and "250
  // end".
  for (std::size_t i = 1; i < kMaxReplyLines; ++i) longest += "250-x\r\n";
  longest += "250 end\r\n";
  TcpConnection connection;
  ScriptedIOHandler io;
  // Dropping the 9-byte "250 end\r\n" and adding two lines gives the second reply kMaxReplyLines +
  // 1 lines.
  io.AddInput(longest + longest.substr(0, longest.size() - 9) + "250-x\r\n250 end\r\n");
  connection.SetIOHandler(io.Handler());
  connection.ReceiveReply();
  EXPECT_EQ(connection.LastReply().Text().size(), kMaxReplyLines);
  EXPECT_THROW(connection.ReceiveReply(), ReplyTooManyLines);
  // The failed reply does not replace the first one.
  EXPECT_EQ(connection.LastReply().Text().back(), "end");
}

// Bytes in pieces of one byte (or two), each after a pause.
test::PeerStep Trickle(const std::string& bytes, std::size_t piece = 1) {
  // The count is bytes.size() / piece, so each piece has the given size. A 206-byte line at 20 ms
  // a byte takes about 4 seconds, far over the limit used below.
  return test::SendInPieces(bytes, std::vector<std::size_t>(bytes.size() / piece, piece),
                            std::chrono::milliseconds(20));
}

std::string Repeat(std::string_view text, std::size_t count) {
  std::string repeated;
  repeated.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// Each receive comes well within the limit, so only a limit on the whole
// reply ends these; one on each receive would wait for seconds.
TEST(ReceiveReply, TheReadLimitBoundsTheWholeReply) {
  // Each case must end with ReadTimeout within three times this limit, on a connection still open.
  constexpr std::chrono::milliseconds kLimit{300};
  struct Case {
    const char* name;
    test::PeerStep trickle;
  } cases[] = {
      {"one line a byte at a time", Trickle("220 " + std::string(200, 'x') + "\r\n")},
      {"blank lines before it", Trickle(Repeat("\r\n", 200), 2)},
      {"lines of a continued reply", Trickle(Repeat("250-x\r\n", 40))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPeer peer({c.trickle, test::Stall()});
    TcpClient client;
    ConnectToPeer(client, peer);
    client.SetReadTimeout(kLimit);
    const auto started = std::chrono::steady_clock::now();
    try {
      client.ReceiveReply();
      ADD_FAILURE() << "a reply arrived";
    } catch (const ReadTimeout& e) {
      EXPECT_EQ(e.Wait(), TimedWait::kRead);
      EXPECT_EQ(e.Limit(), kLimit);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * kLimit);
    EXPECT_TRUE(client.Connected()) << "a read time-out leaves the connection open";
  }
}

TEST(ReceiveReply, BlankLinesCountTowardsTheLineCap) {
  // A blank line counts as a line towards kMaxReplyLines even though it is skipped.
  const std::size_t cap = kMaxReplyLines;
  struct Case {
    const char* name;
    std::string input;
    bool accepted;
  } cases[] = {
      {"blank lines before the reply", Repeat("\r\n", cap - 1) + "220 ok\r\n", true},
      {"one blank line more", Repeat("\r\n", cap) + "220 ok\r\n", false},
      {"lines of blanks between its lines", "250-a\r\n" + Repeat(" \t \r\n", cap - 2) + "250 b\r\n",
       true},
      {"one more between them", "250-a\r\n" + Repeat(" \t \r\n", cap - 1) + "250 b\r\n", false},
      {"a flood of blank lines", Repeat("\r\n", 100 * cap), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpConnection connection;
    ScriptedIOHandler io;
    io.AddInput(c.input);
    connection.SetIOHandler(io.Handler());
    if (c.accepted) {
      connection.ReceiveReply();
      EXPECT_EQ(io.InputLeft(), 0u);
    } else {
      EXPECT_THROW(connection.ReceiveReply(), ReplyTooManyLines);
      // The failure stops before all the input is used.
      EXPECT_GT(io.InputLeft() + connection.PendingInput().Visible().size(), 0u);
    }
  }
}

TEST(ReceiveReply, RepliesAreBoundedInBytes) {
  // Lines of 16,000 bytes with CR LF; the last one completes the size asked for.
  auto reply = [](std::size_t size, char filler) {
    // Each full line is 4 + 15994 + 2 = 16000 bytes.
    const std::string line = "250-" + std::string(15994, filler) + "\r\n";
    std::string text;
    while (size - text.size() > 2 * line.size()) text += line;
    const std::size_t rest = size - text.size();
    // This line takes about half of the rest: 4 + (rest / 2 - 6) + 2 = rest / 2 bytes.
    text += "250-" + std::string(rest / 2 - 6, filler) + "\r\n";
    // The last line's 4 + filler + 2 bytes bring the total to exactly size.
    text += "250 " + std::string(size - text.size() - 6, filler) + "\r\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string input;
    int maxLineLength;
    bool accepted;
  } cases[] = {
      {"exactly the cap", reply(kMaxReplyBytes, 'x'), TcpConnection::kDefaultMaxLineLength, true},
      {"one byte more", reply(kMaxReplyBytes + 1, 'x'), TcpConnection::kDefaultMaxLineLength,
       false},
      {"blank lines of blanks", Repeat(std::string(16000, ' ') + "\r\n", 300) + "220 ok\r\n",
       TcpConnection::kDefaultMaxLineLength, false},
      {"one endless line, no line length limit", std::string(kMaxReplyBytes + 100000, 'x'), 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpConnection connection;
    ScriptedIOHandler io;
    io.AddInput(c.input);
    connection.SetIOHandler(io.Handler());
    connection.SetMaxLineLength(c.maxLineLength);
    if (c.accepted) {
      connection.ReceiveReply();
      EXPECT_EQ(io.InputLeft(), 0u);
      EXPECT_EQ(connection.LastReply().NumericCode(), 250);
    } else {
      // ReplyTooLarge is raised once the buffered input passes the cap. Because input arrives a
      // receive at a time, the buffer can go past the cap by at most one receive.
      EXPECT_THROW(connection.ReceiveReply(), ReplyTooLarge);
      // Held no more than the cap and one receive.
      EXPECT_LE(connection.PendingInput().Visible().size(),
                kMaxReplyBytes + TcpConnection::kDefaultBufferSize);
    }
  }
}

}  // namespace
}  // namespace quillo
