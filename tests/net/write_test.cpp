#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_session.h"
#include "net/socket_error_table.h"
#include "net/tcp_client.h"
#include "support/scripted_io_handler.h"
#include "support/scripted_peer.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::ScriptedIOHandler;

TEST(WriteBytes, PartialSendsAreCompletedBeforeReturning) {
  TcpConnection connection;
  ScriptedIOHandler io;
  io.SetMaxSendSize(3);
  connection.SetIOHandler(&io);
  connection.WriteLine("EHLO client.example");
  EXPECT_EQ(io.Written(), "EHLO client.example\r\n");
  EXPECT_EQ(io.Sends(), 7);
}

TEST(WriteBytes, EmptyTextSendsNothingAndEmptyLineSendsCrLf) {
  TcpConnection connection;
  ScriptedIOHandler io;
  connection.SetIOHandler(&io);
  connection.WriteText("");
  EXPECT_EQ(io.Sends(), 0);
  connection.WriteLine("");
  connection.WriteLines(std::vector<std::string>{"a", "b"});
  connection.WriteLines(LineList{"c", ""}, true);
  EXPECT_EQ(io.Written(), std::string("\r\na\r\nb\r\n\0\0\0\x02"
                                      "c\r\n\r\n",
                                      17));
}

TEST(WriteBytes, WithoutATransportRaisesNotConnected) {
  TcpConnection connection;
  EXPECT_THROW(connection.WriteLine("NOOP"), NotConnected);
  EXPECT_THROW(connection.ReadLine(), NotConnected);
}

TEST(WriteFromStream, SendsInChunksInsideOneWorkSpan) {
  TcpConnection connection;
  ScriptedIOHandler io;
  connection.SetIOHandler(&io);
  connection.SetSendBufferSize(4);
  std::vector<std::string> log;
  connection.SetOnWorkBegin(
      [&](Component&, WorkMode, int64_t max) { log.push_back("begin " + std::to_string(max)); });
  connection.SetOnWork(
      [&](Component&, WorkMode, int64_t done) { log.push_back(std::to_string(done)); });
  connection.SetOnWorkEnd([&](Component&, WorkMode) { log.push_back("end"); });
  MemoryStream stream;
  stream.WriteAll("abcdefghij");
  connection.WriteFromStream(stream);
  EXPECT_EQ(io.Written(), "abcdefghij");
  EXPECT_EQ(io.Sends(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 10", "4", "8", "10", "end"}));
  EXPECT_THROW(connection.WriteFromStream(stream, true, false, 20), NoDataToRead);
}

// Walks a failure through each operation of one command exchange: the send,
// then the receive. Errors that mean the connection is gone close it.
TEST(SendCommand, EveryFailingOperationRaisesTheSocketError) {
  for (int number : {10053, 10054, 10058, 10055}) {
    for (int nth = 1;; ++nth) {
      TcpConnection connection;
      ScriptedIOHandler io;
      io.AddInput("250 ok\r\n");
      io.SetFailOn(nth, number);
      connection.SetIOHandler(&io);
      try {
        EXPECT_EQ(connection.SendCommand("NOOP", 250), 250);
        EXPECT_EQ(nth, 3) << "an exchange is one send and one receive";
        break;
      } catch (const SocketError& e) {
        EXPECT_EQ(e.Number(), number);
        const bool sending = nth == 1;
        const bool gone = number == 10053 || number == 10058 || (sending && number == 10054);
        EXPECT_EQ(io.Connected(), !gone) << number << " on operation " << nth;
      }
      ASSERT_LT(nth, 3);
    }
  }
}

TEST(WriteBytes, PeerThatClosedGivesAnErrorInsteadOfSigpipe) {
  // With the default action, one send without MSG_NOSIGNAL ends this process.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  test::ScriptedPeer peer({test::CloseConnection()});
  TcpClient client;
  ConnectToPeer(client, peer);
  ASSERT_TRUE(peer.WaitFinished());
  // The first write may still be taken; the reset it provokes fails a later one.
  int number = 0;
  for (int attempt = 0; attempt < 100 && number == 0; ++attempt) {
    try {
      client.WriteLine("NOOP");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const SocketError& e) {
      number = e.Number();
    }
  }
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(number == kWsaShutdown || number == kWsaConnectionReset ||
              number == kWsaConnectionAborted)
      << number;
  EXPECT_FALSE(client.Connected());
}

TEST(Disconnect, NotifiesAndFreesAnOwnedHandlerOnly) {
  TcpConnection connection;
  std::vector<std::string> events;
  connection.SetOnStatus(
      [&](Component&, Status, std::string_view text) { events.emplace_back(text); });
  connection.SetOnDisconnected([&](TcpConnection&) { events.emplace_back("OnDisconnected"); });

  ScriptedIOHandler borrowed;
  connection.SetIOHandler(&borrowed);
  connection.Disconnect();
  EXPECT_EQ(connection.GetIOHandler(), &borrowed);
  EXPECT_FALSE(borrowed.Connected());
  EXPECT_EQ(events,
            (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}));

  connection.SetIOHandler(std::make_unique<ScriptedIOHandler>());
  EXPECT_TRUE(connection.OwnsIOHandler());
  connection.Disconnect();
  EXPECT_EQ(connection.GetIOHandler(), nullptr);
}

TEST(Disconnect, AHandlerDestroyedElsewhereIsForgotten) {
  TcpConnection connection;
  {
    ScriptedIOHandler io;
    connection.SetIOHandler(&io);
  }
  EXPECT_EQ(connection.GetIOHandler(), nullptr);
  EXPECT_FALSE(connection.Connected());
}

}  // namespace
}  // namespace quillo
