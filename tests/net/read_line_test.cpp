/*
 * Tests line reading on TcpClient and TcpConnection: how terminators are found, the line-length
 * limit and its split action, peer closes, read time-outs and blank-line skipping. Some tests
 * connect to a ScriptedPeer over loopback through ConnectToPeer. Others feed a ScriptedIOHandler
 * straight into a TcpConnection, whose fragment sizes control how input is cut into receives.
 * PendingInput().Visible() shows what was received but not yet consumed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loopback_session.h"
#include "net/tcp_client.h"
#include "support/scripted_io_handler.h"
#include "support/scripted_peer.h"
#include "util/errors.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::CloseConnection;
using test::ScriptedIOHandler;
using test::ScriptedPeer;
using test::Send;
using test::SendInPieces;
using test::SendLine;
using test::Stall;

TEST(ReadLine, TwoLinesInOneReceiveComeOutOneByOne) {
  ScriptedPeer peer({Send("250 first\r\n250 second\r\n"), Stall()});
  TcpClient client;
  ConnectToPeer(client, peer);
  // Both lines arrive in one receive; the first ReadLine leaves the second, with its CR LF,
  // buffered.
  EXPECT_EQ(client.ReadLine(), "250 first");
  EXPECT_EQ(client.PendingInput().Visible(), "250 second\r\n");
  EXPECT_EQ(client.ReadLine(), "250 second");
}

TEST(ReadLine, OneLineOverThreeReceivesComesOutWhole) {
  // The line comes in pieces of 4 and 6 bytes and then the rest, 50 ms apart, so ReadLine must
  // keep receiving until it sees the terminator.
  ScriptedPeer peer({SendInPieces("250 split line\r\n", {4, 6}, 50ms), Stall()});
  TcpClient client;
  ConnectToPeer(client, peer);
  EXPECT_EQ(client.ReadLine(), "250 split line");
  EXPECT_TRUE(client.PendingInput().Visible().empty());
}

TEST(ReadLine, TerminatorsAreFoundWhateverTheFragmentSizes) {
  const std::string input = "a\r\nbb\n\r\nabc\r\r\n";
  // A bare LF ends a line, as in "bb". Only a CR directly before the LF is stripped, so
  // "abc\r\r\n" gives "abc\r".
  const std::vector<std::string> lines = {"a", "bb", "", "abc\r"};
  // A fragment size of 1 splits every CR LF across receives; 100 delivers everything at once.
  for (std::size_t fragment : {1, 2, 3, 5, 100}) {
    TcpConnection connection;
    ScriptedIOHandler io;
    io.AddInput(input);
    io.SetFragmentSizes({fragment});
    connection.SetIOHandler(io.Handler());
    for (const std::string& line : lines) EXPECT_EQ(connection.ReadLine(), line) << fragment;
  }
}

// The limit counts a trailing CR as part of the line, but not a lone LF, and a max of 0 means no
// limit.
TEST(ReadLine, MaxLineLengthCountsTheCarriageReturn) {
  struct Case {
    int max;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {16384, std::string(16383, 'x') + "\r\n", true},
      {16384, std::string(16384, 'x') + "\r\n", false},
      {16384, std::string(16384, 'x') + "\n", true},
      {16384, std::string(16385, 'x'), false},  // no terminator in sight
      {0, std::string(40000, 'x') + "\r\n", true},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer({Send(c.bytes), Stall()});
    TcpClient client;
    ConnectToPeer(client, peer);
    client.SetMaxLineLength(c.max);
    // The expected line length is the position of the first CR or LF, which equals the count of x
    // bytes.
    const std::size_t length = c.bytes.find_first_of("\r\n");
    if (c.accepted) {
      EXPECT_EQ(client.ReadLine().size(), length) << c.bytes.size();
    } else {
      EXPECT_THROW(client.ReadLine(), MaxLineLengthExceeded) << c.bytes.size();
      // A rejected line is not consumed: its bytes stay buffered.
      EXPECT_GT(client.PendingInput().Visible().size(), 16384u);  // left in place
    }
  }
}

// With maSplit, an over-long line comes out in pieces of at most max bytes, and LastLineSplit
// marks every piece but the last.
TEST(ReadLine, SplitActionReturnsTheLineInParts) {
  ScriptedPeer peer({Send("0123456789ABC\r\n250 next\r\n"), Stall()});
  TcpClient client;
  ConnectToPeer(client, peer);
  client.SetMaxLineLength(10);
  client.SetMaxLineAction(MaxLineAction::maSplit);
  EXPECT_EQ(client.ReadLine(), "0123456789");
  EXPECT_TRUE(client.LastLineSplit());
  EXPECT_EQ(client.ReadLine(), "ABC");
  EXPECT_FALSE(client.LastLineSplit());
  EXPECT_EQ(client.ReadLine(), "250 next");
}

TEST(ReadLine, PeerClosingAfterALineIsNoticedOnce) {
  ScriptedPeer peer({SendLine("250 OK"), CloseConnection()});
  TcpClient client;
  int disconnects = 0;
  std::vector<Status> statuses;
  client.SetOnDisconnected([&](TcpConnection&) { ++disconnects; });
  ConnectToPeer(client, peer);
  // The status handler is set after connecting, so only the disconnect status can appear in the
  // list.
  client.SetOnStatus(
      [&](Component&, Status status, std::string_view) { statuses.push_back(status); });
  EXPECT_EQ(client.ReadLine(), "250 OK");
  // The close is reported on each later read, but the disconnect handler and the status fire only
  // once.
  EXPECT_THROW(client.ReadLine(), ConnectionClosedGracefully);
  EXPECT_THROW(client.ReadLine(), ConnectionClosedGracefully);
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW(client.WriteLine("QUIT"), ConnectionClosedGracefully);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(statuses, std::vector<Status>{Status::hsDisconnected});
}

TEST(ReadLine, PeerClosingMidLineCutsTheLineOff) {
  ScriptedPeer peer({Send("250 par"), CloseConnection()});
  TcpClient client;
  ConnectToPeer(client, peer);
  // A close before the terminator returns an empty line with LastLineCutOff set and leaves the
  // partial bytes buffered. Only the next read raises.
  EXPECT_EQ(client.ReadLine(), "");
  EXPECT_TRUE(client.LastLineCutOff());
  EXPECT_EQ(client.PendingInput().Visible(), "250 par");
  EXPECT_THROW(client.ReadLine(), ConnectionClosedGracefully);
}

TEST(ReadLine, ReadTimeoutKeepsTheConnectionAndWhatArrived) {
  ScriptedPeer peer({Send("250 par"), Stall()});
  TcpClient client;
  ConnectToPeer(client, peer);
  client.SetReadTimeout(std::chrono::milliseconds(100));
  // A time-out raises ReadTimeout but neither closes the connection nor drops the bytes that
  // already came.
  EXPECT_THROW(client.ReadLine(), ReadTimeout);
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(client.PendingInput().Visible(), "250 par");
}

TEST(ReadLine, NonBlankLineSkipsBlankLinesAndTrims) {
  TcpConnection connection;
  ScriptedIOHandler io;
  // Lines that trim to nothing, including ones of blanks, tabs or the control byte here, are
  // skipped.
  io.AddInput("\r\n \t \r\n\x01\r\n  220 ready \r\n\r\n\r\n");
  connection.SetIOHandler(io.Handler());
  EXPECT_EQ(connection.ReadNonBlankLine(), "220 ready");
  // With one try allowed, the next line is blank, so the result is the empty string rather than a
  // further read.
  EXPECT_EQ(connection.ReadNonBlankLine(1), "");  // one try, and the line is blank
}

// ReadBytes loops over one-byte receives until the full count is filled, and the ASCII filter
// rewrites non-ASCII input byte for byte.
TEST(ReadBytes, WaitsForTheWholeCountAndFiltersToAscii) {
  TcpConnection connection;
  ScriptedIOHandler io;
  io.AddInput("\xE9t\xE9 tail");
  io.SetFragmentSizes({1});
  connection.SetIOHandler(io.Handler());
  connection.SetASCIIFilter(true);
  char bytes[3];
  connection.ReadBytes(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, 3), "iti");
  char tail[5];
  connection.ReadBytes(tail, sizeof tail);
  EXPECT_EQ(std::string(tail, 5), " tail");
  // Once the input is used up, even a one-byte read reports the close.
  EXPECT_THROW(connection.ReadBytes(tail, 1), ConnectionClosedGracefully);
}

}  // namespace
}  // namespace quillo
