/*
 * Tests TcpConnection's write and disconnect paths against in-memory handlers: the
 * ScriptedIOHandler, which records what is written and can limit send sizes, stop taking bytes,
 * split input or fail a chosen operation, plus two handlers defined here. The checks cover
 * finishing partial sends, CRLF line endings, chunked stream writes with work events, a write
 * time-out that closes the connection, which socket errors close it, SIGPIPE on a real socket, the
 * order of events on Disconnect, and swapping in a wrapping handler on an open connection.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
  connection.SetIOHandler(io.Handler());
  connection.WriteLine("EHLO client.example");
  EXPECT_EQ(io.Written(), "EHLO client.example\r\n");
  // At most 3 bytes per send: the 21-byte line "EHLO client.example\r\n" needs 21 / 3 = 7 sends.
  EXPECT_EQ(io.Sends(), 7);
}

TEST(WriteBytes, EmptyTextSendsNothingAndEmptyLineSendsCrLf) {
  TcpConnection connection;
  ScriptedIOHandler io;
  connection.SetIOHandler(io.Handler());
  connection.WriteText("");
  // Empty text makes no send at all, while an empty line still sends CRLF; both a vector and a
  // LineList are accepted, and an empty element becomes a bare CRLF.
  EXPECT_EQ(io.Sends(), 0);
  connection.WriteLine("");
  connection.WriteLines(std::vector<std::string>{"a", "b"});
  connection.WriteLines(LineList{"c", ""});
  EXPECT_EQ(io.Written(), "\r\na\r\nb\r\nc\r\n\r\n");
}

TEST(WriteBytes, WithoutATransportRaisesNotConnected) {
  TcpConnection connection;
  // With no handler set, both writing and reading raise NotConnected.
  EXPECT_THROW(connection.WriteLine("NOOP"), NotConnected);
  EXPECT_THROW(connection.ReadLine(), NotConnected);
}

TEST(WriteFromStream, SendsInChunksInsideOneWorkSpan) {
  TcpConnection connection;
  ScriptedIOHandler io;
  connection.SetIOHandler(io.Handler());
  // A buffer of 4 splits the 10 bytes into sends of 4, 4 and 2; the work events give the total
  // first (10), then the running count after each chunk (4, 8, 10), inside one begin and one end.
  connection.SetSendBufferSize(4);
  std::vector<std::string> log;
  connection.SetOnWorkBegin(
      [&](Component&, WorkMode, int64_t max) { log.push_back("begin " + std::to_string(max)); });
  connection.SetOnWork(
      [&](Component&, WorkMode, int64_t done) { log.push_back(std::to_string(done)); });
  connection.SetOnWorkEnd([&](Component&, WorkMode) { log.push_back("end"); });
  MemoryStream stream;
  stream.WriteAll("abcdefghij");
  stream.SetPosition(0);
  connection.WriteFromStream(stream);
  EXPECT_EQ(io.Written(), "abcdefghij");
  EXPECT_EQ(io.Sends(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 10", "4", "8", "10", "end"}));
}

TEST(WriteBytes, APeerThatTakesNothingMoreEndsInAWriteTimeout) {
  TcpConnection connection;
  ScriptedIOHandler io;
  // The handler takes 5 bytes and then nothing: of the 6 bytes "EHLO\r\n" only "EHLO\r" goes out,
  // and the last byte waits until the 50 ms limit raises WriteTimeout.
  io.SetStopTakingAfter(5);
  connection.SetIOHandler(io.Handler());
  connection.SetWriteTimeout(std::chrono::milliseconds(50));
  try {
    connection.WriteLine("EHLO");
    ADD_FAILURE() << "the write went through";
  } catch (const WriteTimeout& e) {
    EXPECT_EQ(e.Wait(), TimedWait::kWrite);
    EXPECT_EQ(e.Limit(), std::chrono::milliseconds(50));
  }
  EXPECT_EQ(io.Written(), "EHLO\r");
  // Half a line has gone: nothing may follow it on this connection.
  EXPECT_FALSE(io.Connected());
  EXPECT_FALSE(connection.Connected());
}

// A peer that reads a byte now and then: each send takes one byte, and room
// for the next comes after a short pause.
class TricklingHandler : public IOHandler {
 public:
  void Close() override { open_ = false; }
  bool Connected() const override { return open_; }
  bool Secure() const override { return false; }
  std::optional<IpAddress> LocalAddress() const override { return std::nullopt; }
  bool WaitReadable(TimeLimit) override { return false; }
  // Sleeps the smaller of the limit and 10 ms, and grants room only if the whole pause fit: a 4 ms
  // limit sleeps 4 ms and returns false, no limit or 20 ms returns true.
  bool WaitWritable(TimeLimit limit) override {
    const std::chrono::milliseconds pause(10);
    std::this_thread::sleep_for(limit ? std::min(*limit, pause) : pause);
    room_ = !limit || *limit >= pause;
    return room_;
  }
  std::size_t ReceiveBytes(void*, std::size_t) override { return 0; }
  // Takes exactly the first byte when room was granted, then clears room, so the next send takes 0
  // until another wait succeeds.
  std::size_t SendBytes(std::string_view bytes) override {
    if (!room_) return 0;
    room_ = false;
    taken_ += bytes.front();
    return 1;
  }
  const std::string& Taken() const { return taken_; }

 private:
  std::string taken_;
  // Starts true so the first send is taken without a wait.
  bool room_ = true;
  bool open_ = true;
};

// Every wait is short, so only a limit on the whole write ends it; one on
// each wait would let 4,000 bytes take 40 seconds.
TEST(WriteBytes, TheWriteLimitBoundsTheWholeWriteNotEachWait) {
  // At about 10 ms per byte, 4,000 bytes would take roughly 40 s; the 200 ms limit must end it
  // well under 600 ms.
  constexpr std::chrono::milliseconds kLimit{200};
  TcpConnection connection;
  auto handler = std::make_unique<TricklingHandler>();
  // The reference is taken before the handler is moved into the connection, which owns it from
  // then on; it stays valid while the connection lives.
  const TricklingHandler& peer = *handler;
  connection.SetIOHandler(std::move(handler));
  connection.SetWriteTimeout(kLimit);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.WriteText(std::string(4000, 'x')), WriteTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * kLimit);
  // Some bytes went before the limit, but not all of them.
  EXPECT_GT(peer.Taken().size(), 0u);
  EXPECT_LT(peer.Taken().size(), 4000u);
  EXPECT_FALSE(connection.Connected());
}

// Walks a failure through each operation of one command exchange: the send,
// then the receive. Errors that mean the connection is gone close it.
TEST(SendCommand, EveryFailingOperationRaisesTheSocketError) {
  // For each error number, nth picks the operation that fails: 1 the send of "NOOP", 2 the
  // receive; at 3 nothing fails and the exchange finishes, which ends the inner loop.
  for (int number : {10053, 10054, 10058, 10055}) {
    for (int nth = 1;; ++nth) {
      TcpConnection connection;
      ScriptedIOHandler io;
      io.AddInput("250 ok\r\n");
      io.SetFailOn(nth, number);
      connection.SetIOHandler(io.Handler());
      try {
        EXPECT_EQ(connection.SendCommand("NOOP", {250}), 250);
        EXPECT_EQ(nth, 3) << "an exchange is one send and one receive";
        break;
      } catch (const SocketError& e) {
        EXPECT_EQ(e.Number(), number);
        const bool sending = nth == 1;
        // 10053 and 10058 always close the connection, 10054 only when the send raises it, and
        // 10055 never; the handler must be open exactly when the error does not close it.
        const bool gone = number == 10053 || number == 10058 || (sending && number == 10054);
        EXPECT_EQ(io.Connected(), !gone) << number << " on operation " << nth;
      }
      // Stops the loop if the third operation also fails instead of succeeding.
      ASSERT_LT(nth, 3);
    }
  }
}

TEST(WriteBytes, PeerThatClosedGivesAnErrorInsteadOfSigpipe) {
  // With the default action, one send without MSG_NOSIGNAL ends this process.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  // The peer closes its end at once; WaitFinished makes sure the close happened before any write.
  test::ScriptedPeer peer({test::CloseConnection()});
  TcpClient client;
  ConnectToPeer(client, peer);
  ASSERT_TRUE(peer.WaitFinished());
  // The first write may still be taken; the reset it provokes fails a later one.
  int number = 0;
  // Up to 100 writes 10 ms apart, about one second in all, until one of them raises.
  for (int attempt = 0; attempt < 100 && number == 0; ++attempt) {
    try {
      client.WriteLine("NOOP");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const SocketError& e) {
      number = e.Number();
    }
  }
  // The earlier SIGPIPE action comes back once writing is over.
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(number == kWsaShutdown || number == kWsaConnectionReset ||
              number == kWsaConnectionAborted)
      << number;
  // The write failure must also have closed the client.
  EXPECT_FALSE(client.Connected());
}

TEST(Disconnect, NotifiesClosesAndFreesTheTransport) {
  TcpConnection connection;
  std::vector<std::string> events;
  connection.SetOnStatus(
      [&](Component&, Status, std::string_view text) { events.emplace_back(text); });
  connection.SetOnDisconnected([&](TcpConnection&) { events.emplace_back("OnDisconnected"); });
  ScriptedIOHandler io;
  connection.SetIOHandler(io.Handler());
  connection.Disconnect();
  EXPECT_EQ(connection.GetIOHandler(), nullptr);
  EXPECT_FALSE(io.Connected());
  // Order on Disconnect: a Disconnecting notice, then the OnDisconnected callback, then the
  // Disconnected notice; afterwards the handler is closed and freed.
  EXPECT_EQ(events,
            (std::vector<std::string>{"Disconnecting.", "OnDisconnected", "Disconnected."}));
}

// A handler that wraps another, as TLS wraps the socket after STARTTLS:
// it swaps the case of letters both ways.
class CaseSwappingHandler : public IOHandler {
 public:
  // Owns the inner handler; every call other than Secure and the two byte transfers passes
  // straight through to it.
  explicit CaseSwappingHandler(std::unique_ptr<IOHandler> inner) : inner_(std::move(inner)) {}
  void Close() override { inner_->Close(); }
  bool Connected() const override { return inner_->Connected(); }
  // Always reports secure, so the test can see the wrapper is in place.
  bool Secure() const override { return true; }
  std::optional<IpAddress> LocalAddress() const override { return inner_->LocalAddress(); }
  bool WaitReadable(TimeLimit limit) override { return inner_->WaitReadable(limit); }
  bool WaitWritable(TimeLimit limit) override { return inner_->WaitWritable(limit); }
  std::size_t ReceiveBytes(void* buffer, std::size_t length) override {
    const std::size_t n = inner_->ReceiveBytes(buffer, length);
    char* bytes = static_cast<char*>(buffer);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = Swap(bytes[i]);
    return n;
  }
  // Swaps a copy, not the caller's bytes; the count the inner handler returns still matches, since
  // swapping keeps the length.
  std::size_t SendBytes(std::string_view bytes) override {
    std::string swapped(bytes);
    for (char& c : swapped) c = Swap(c);
    return inner_->SendBytes(swapped);
  }

 private:
  // ASCII letters of either case are 32 apart; all other bytes pass unchanged.
  static char Swap(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    return c;
  }
  std::unique_ptr<IOHandler> inner_;
};

TEST(Transport, AWrappingHandlerTakesOverTheOpenConnection) {
  TcpConnection connection;
  ScriptedIOHandler io;
  io.AddInput("220 go ahead\r\nREADY NOW\r\n");
  io.SetFragmentSizes({14});
  connection.SetIOHandler(io.Handler());
  EXPECT_EQ(connection.SendCommand("STARTTLS", {220}), 220);
  EXPECT_TRUE(connection.PendingInput().Visible().empty());

  // ReleaseIOHandler hands over the open handler without closing it, and the wrapper becomes the
  // transport.
  connection.SetIOHandler(std::make_unique<CaseSwappingHandler>(connection.ReleaseIOHandler()));
  EXPECT_TRUE(connection.GetIOHandler()->Secure());
  EXPECT_TRUE(connection.Connected());
  // "READY NOW" comes through the wrapper in lower case, and "Ehlo" goes out as "eHLO".
  EXPECT_EQ(connection.ReadLine(), "ready now");
  connection.WriteLine("Ehlo");
  EXPECT_EQ(io.Written(), "STARTTLS\r\neHLO\r\n");
  connection.Disconnect();
  // Disconnecting through the wrapper closes the inner handler too.
  EXPECT_FALSE(io.Connected());
}

}  // namespace
}  // namespace quillo
