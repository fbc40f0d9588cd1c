// TlsIOHandler and the IOHandler contract: in memory over an OpenSSL server
// (what waits answer, what a full transport does, the close, the peer's end,
// the handshake's limits), then over loopback sockets against tls_peer.py,
// `openssl s_server` and a silent peer.
#include "tls/tls_io_handler.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "loopback_peers.h"
#include "memory_server.h"
#include "net/tcp_client.h"
#include "support/scripted_peer.h"
#include "util/errors.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::MemoryServer;
using test::PeerProcess;

// The plain transport under a TlsIOHandler, in memory: what the client sends
// reaches a MemoryServer, what the server queues is received, and the server
// answers whenever the client waits or receives. The TlsIOHandler owns it;
// the test keeps a pointer to steer it.
class MemoryTransport : public IOHandler {
 public:
  // The server is held by reference, so it must outlive this transport and the TlsIOHandler that
  // comes to own the transport.
  explicit MemoryTransport(MemoryServer& server) : server_(server) {}

  // While off, sends take nothing and waits for room time out.
  void SetTaking(bool taking) { taking_ = taking; }
  // While on, nothing arrives and waits for data time out.
  void SetSilent(bool silent) { silent_ = silent; }
  // The server's side of the TCP connection closes.
  void EndInput() { ended_ = true; }
  // Every byte the server took, in the order taken; tests look at its tail or its size to see what
  // the handler put on the wire.
  const std::string& Sent() const { return sent_; }
  // Counts each ReceiveBytes call, including calls that return zero bytes, so a test can show that
  // the handler answered from plaintext it already held without touching the transport.
  int Receives() const { return receives_; }

  // Only the flag changes: nothing is sent here, and Connected reports false afterwards, which the
  // close test checks to see that the handler closed its transport.
  void Close() override { open_ = false; }
  bool Connected() const override { return open_; }
  bool Secure() const override { return false; }
  std::optional<IpAddress> LocalAddress() const override { return std::nullopt; }
  // The time limit is ignored and the answer comes at once: the server gets one step, and the wait
  // is true when ciphertext is queued or the input has ended, as a socket's end is readable.
  bool WaitReadable(TimeLimit) override {
    Serve();
    return !incoming_.empty() || ended_;
  }
  // Answers at once from taking_, so with taking off a wait "times out" immediately rather than
  // after its limit.
  bool WaitWritable(TimeLimit) override { return taking_; }
  // Never blocks: with nothing queued it returns 0, both before EndInput and after it, and it
  // hands out the front of incoming_ up to length bytes.
  std::size_t ReceiveBytes(void* buffer, std::size_t length) override {
    Serve();
    ++receives_;
    const std::size_t count = std::min(length, incoming_.size());
    std::memcpy(buffer, incoming_.data(), count);
    incoming_.erase(0, count);
    return count;
  }
  // All or nothing: the whole view goes to the server and is recorded in sent_, or, while taking
  // is off, nothing is taken and 0 is returned.
  std::size_t SendBytes(std::string_view bytes) override {
    if (!taking_) return 0;
    server_.Receive(bytes);
    sent_.append(bytes);
    return bytes.size();
  }

 private:
  // While silent the server is not stepped at all, so whatever the client sent stays unanswered
  // and no new ciphertext arrives.
  void Serve() {
    if (silent_) return;
    server_.Step();
    // The server's output is appended, so replies from several steps queue up in order until
    // ReceiveBytes takes them.
    incoming_ += server_.TakeOutput();
  }

  MemoryServer& server_;
  // Ciphertext from the server that the handler has not received yet; ReceiveBytes consumes it
  // from the front.
  std::string incoming_;
  std::string sent_;
  int receives_ = 0;
  // These defaults give a transport that takes every send, answers, has not ended and is
  // connected.
  bool taking_ = true;
  bool silent_ = false;
  bool ended_ = false;
  bool open_ = true;
};

class TlsIOHandlerTest : public test::CertificateSuite {
 protected:
  // A handler over a memory transport to server, not yet shaken hands.
  struct Stack {
    std::unique_ptr<TlsIOHandler> tls;
    // Not owning: it points into the TlsIOHandler held by tls and stays valid only as long as tls
    // lives.
    MemoryTransport* transport;
  };
  // The default settings trust the test CA and expect the name localhost; a test passes other
  // settings to make verification fail.
  static Stack Over(MemoryServer& server, TlsSettings settings = TrustingTestCa("localhost")) {
    auto transport = std::make_unique<MemoryTransport>(server);
    // The raw pointer is taken before the unique_ptr is moved into the handler, since after the
    // move the local pointer is empty.
    MemoryTransport* observed = transport.get();
    return {std::make_unique<TlsIOHandler>(std::move(transport), std::move(settings)), observed};
  }
  // The handshake runs with no limit on each wait; a failed handshake throws out of this helper
  // and fails the test that called it.
  static Stack Connected(MemoryServer& server) {
    Stack stack = Over(server);
    stack.tls->Handshake(Deadline(), kNoTimeLimit);
    return stack;
  }
};

TEST_F(TlsIOHandlerTest, HandshakeMakesItSecureAndTellsWhatVerboseShows) {
  MemoryServer server(Certs().Server());
  Stack stack = Over(server);
  EXPECT_FALSE(stack.tls->Secure());
  EXPECT_EQ(stack.tls->Version(), "");
  // The memory transport answers at once, so these 10 s limits only bound a hang; with the
  // server's default maximum the version comes out as TLSv1.3.
  stack.tls->Handshake(Deadline::After(10s), 10s);
  EXPECT_TRUE(stack.tls->Secure());
  EXPECT_TRUE(stack.tls->Connected());
  EXPECT_EQ(stack.tls->Version(), "TLSv1.3");
  EXPECT_FALSE(stack.tls->Cipher().empty());
  EXPECT_EQ(stack.tls->PeerSubject(), "CN=localhost");
  EXPECT_EQ(stack.tls->PeerFingerprint(), Certs().Fingerprint("server"));
  EXPECT_EQ(stack.tls->PeerEnd(), TlsPeerEnd::kOpen);
}

TEST_F(TlsIOHandlerTest, ReadableAtOnceWhileDecryptedBytesAreHeld) {
  MemoryServer server(Certs().Server());
  Stack stack = Connected(server);
  // Right after the handshake no application data is queued anywhere, so a zero wait must say no.
  EXPECT_FALSE(stack.tls->WaitReadable(0ms));
  const std::string reply = "250-first\r\n250 second\r\n";
  server.Write(reply);
  // The server encrypts the reply; the wait lets the transport pull that ciphertext in, and the
  // handler must decrypt it to answer yes.
  ASSERT_TRUE(stack.tls->WaitReadable(0ms));
  // Snapshot taken after the wait; the loop below must not raise it, so every byte must come from
  // plaintext the handler already holds.
  const int receives = stack.transport->Receives();
  // Handed out 5 bytes at a time: the rest stays readable with nothing left
  // on the transport.
  std::string got;
  // The reply is 23 bytes (11 for the first line, 12 for the second), read in blocks of 5: reads
  // of 5, 5, 5, 5 and 3 bytes, each preceded by a wait that must still say yes.
  while (got.size() < reply.size()) {
    ASSERT_TRUE(stack.tls->WaitReadable(0ms)) << got;
    char block[5];
    const std::size_t count = stack.tls->ReceiveBytes(block, sizeof block);
    ASSERT_GT(count, 0u);
    got.append(block, count);
  }
  EXPECT_EQ(got, reply);
  EXPECT_EQ(stack.transport->Receives(), receives);
  // Once the held plaintext is drained and nothing new has come, a zero wait says no again.
  EXPECT_FALSE(stack.tls->WaitReadable(0ms));
}

TEST_F(TlsIOHandlerTest, SendBytesTakesNothingWhileTheTransportTakesNothing) {
  MemoryServer server(Certs().Server());
  Stack stack = Connected(server);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // 2 MiB plus 3 bytes, so the last slice is not a multiple of the 64 KiB pieces offered below.
  std::string data(2 * 1024 * 1024 + 3, '\0');
  for (char& c : data) c = static_cast<char>(random());

  // With the transport taking nothing, encrypted output can only pile up inside the handler until
  // its backlog is full.
  stack.transport->SetTaking(false);
  std::size_t taken = 0;
  // 64 KiB slices are offered until SendBytes takes nothing; the assert inside stops the loop
  // failing silently if the handler were to take all the data while nothing leaves.
  for (std::size_t n;
       (n = stack.tls->SendBytes(std::string_view(data).substr(taken, 65536))) > 0;) {
    taken += n;
    ASSERT_LT(taken, data.size()) << "took everything although nothing left";
  }
  // The handler took at least kOutputLimit bytes before refusing, all held in its backlog since
  // the transport took none.
  EXPECT_GE(taken, TlsSession::kOutputLimit);
  // The transport takes nothing and the backlog is full, so the wait must report that there is no
  // room.
  EXPECT_FALSE(stack.tls->WaitWritable(10ms));

  stack.transport->SetTaking(true);
  // With the transport taking again, the wait finds room, which also lets the backlog flow out to
  // the server.
  EXPECT_TRUE(stack.tls->WaitWritable(10ms));
  while (taken < data.size()) {
    const std::size_t n = stack.tls->SendBytes(std::string_view(data).substr(taken));
    // Zero means the backlog is full again; the wait lets it drain before the next try.
    if (n == 0) {
      ASSERT_TRUE(stack.tls->WaitWritable(10ms));
    }
    taken += n;
  }
  // Every byte decrypted by the server is compared whole, so any loss, repeat or reordering across
  // the full-transport stop shows up.
  const std::string arrived = server.Read();
  EXPECT_TRUE(arrived == data) << "sizes " << arrived.size() << " and " << data.size();
}

TEST_F(TlsIOHandlerTest, CloseSendsOneCloseNotifyWithoutWaitingForThePeers) {
  MemoryServer server(Certs().Server());
  Stack stack = Connected(server);
  // Snapshot of receives, so the check after Close shows that it never read while waiting for the
  // peer's own close_notify.
  const int receives = stack.transport->Receives();
  stack.tls->Close();
  // Close adds no application data; the only thing the server sees is the close_notify.
  EXPECT_EQ(server.Read(), "");
  EXPECT_TRUE(server.SawCloseNotify());
  EXPECT_FALSE(stack.transport->Connected());
  EXPECT_EQ(stack.transport->Receives(), receives);
  // A second Close must send nothing more, so the size of Sent() is kept to compare.
  const std::size_t sent = stack.transport->Sent().size();
  stack.tls->Close();
  EXPECT_EQ(stack.transport->Sent().size(), sent);

  EXPECT_FALSE(stack.tls->Connected());
  char byte;
  // After Close, sending and receiving throw ClosedSocket, while the waits below throw
  // ConnectionClosedGracefully instead.
  EXPECT_THROW(stack.tls->SendBytes("QUIT\r\n"), ClosedSocket);
  EXPECT_THROW(stack.tls->ReceiveBytes(&byte, 1), ClosedSocket);
  EXPECT_THROW(stack.tls->WaitReadable(0ms), ConnectionClosedGracefully);
  EXPECT_THROW(stack.tls->WaitWritable(0ms), ConnectionClosedGracefully);
}

TEST_F(TlsIOHandlerTest, PeersEndIsReportedCleanOrNot) {
  for (const bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "close_notify" : "no close_notify");
    MemoryServer server(Certs().Server());
    Stack stack = Connected(server);
    server.Write("221 bye\r\n");
    // The close_notify is written after the data, so it reaches the client behind "221 bye\r\n" in
    // the same stream.
    if (clean) server.SendCloseNotify();
    // From here the transport's wait says yes and its receive returns 0 once the queued ciphertext
    // is gone, the way a socket at its end behaves.
    stack.transport->EndInput();
    std::string got;
    // Reads until a read returns 0; while data is still coming, PeerEnd must stay kOpen and change
    // only when the end is reached.
    for (;;) {
      ASSERT_TRUE(stack.tls->WaitReadable(0ms));
      char block[64];
      const std::size_t count = stack.tls->ReceiveBytes(block, sizeof block);
      if (count == 0) break;
      EXPECT_EQ(stack.tls->PeerEnd(), TlsPeerEnd::kOpen);
      got.append(block, count);
    }
    EXPECT_EQ(got, "221 bye\r\n");
    EXPECT_EQ(stack.tls->PeerEnd(),
              clean ? TlsPeerEnd::kCloseNotify : TlsPeerEnd::kWithoutCloseNotify);
    // The end stays readable, as a socket's does.
    EXPECT_TRUE(stack.tls->WaitReadable(0ms));
  }
}

// Each case makes one limit finite at 20 ms and leaves the other open, so each limit alone must
// end the handshake.
TEST_F(TlsIOHandlerTest, HandshakeEndsWhenEitherLimitPasses) {
  struct Case {
    const char* name;
    TimeLimit whole;
    TimeLimit eachWait;
  };
  for (const Case& c : {Case{"whole", 20ms, kNoTimeLimit}, Case{"each wait", kNoTimeLimit, 20ms}}) {
    SCOPED_TRACE(c.name);
    MemoryServer server(Certs().Server());
    Stack stack = Over(server);
    // A silent transport never steps the server and its wait says no at once, so the handshake can
    // end only by a limit; the test expects kTimeout in both cases.
    stack.transport->SetSilent(true);
    try {
      stack.tls->Handshake(Deadline::After(c.whole), c.eachWait);
      ADD_FAILURE() << "a silent server finished the handshake";
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kTimeout) << e.what();
    }
    // A handshake that ended in a timeout leaves the handler not Secure.
    EXPECT_FALSE(stack.tls->Secure());
  }
}

// In TLS 1.2 the client's verdict on the certificate goes out as a plain
// alert record, which shows that the alert is sent before the failure passes.
TEST_F(TlsIOHandlerTest, FailedHandshakeTellsTheServerWhy) {
  // The server is capped at TLS 1.2, the version the comment above relies on.
  MemoryServer server(Certs().Server(), TLS1_2_VERSION);
  // Only the other CA is trusted here, so the server's certificate cannot be verified and the
  // handshake fails as an unknown issuer.
  TlsSettings settings("localhost");
  settings.UseCaFile(Certs().OtherCaFile());
  Stack stack = Over(server, settings);
  try {
    stack.tls->Handshake(Deadline(), kNoTimeLimit);
    ADD_FAILURE() << "a certificate of an unknown CA was accepted";
  } catch (const TlsError& e) {
    EXPECT_EQ(e.Failure(), TlsFailure::kUnknownIssuer) << e.what();
  }
  // The exact record the client must have sent last, compared byte for byte with the tail of
  // everything sent.
  const std::string unknownCa("\x15\x03\x03\x00\x02\x02\x30", 7);
  const std::string& sent = stack.transport->Sent();
  ASSERT_GE(sent.size(), unknownCa.size());
  // Matching the tail shows the alert was the final thing written, after the handshake bytes and
  // before the failure reached the test.
  EXPECT_EQ(sent.substr(sent.size() - unknownCa.size()), unknownCa);
}

// --- Over loopback sockets ---

class TlsIOHandlerLoopbackTest : public test::CertificateSuite {
 protected:
  // A connection to 127.0.0.1:port whose transport is a TlsIOHandler over
  // the socket, not yet shaken hands; tls observes it.
  static void Open(TcpClient& client, int port, TlsIOHandler*& tls) {
    // A plain TCP connection is made first; TLS is put over it afterwards by swapping the client's
    // handler.
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.Connect(10s);
    auto handler =
        std::make_unique<TlsIOHandler>(client.ReleaseIOHandler(), TrustingTestCa("localhost"));
    // The raw pointer is taken before the handler is moved into the client, which then owns it.
    tls = handler.get();
    // From here the client's reads and writes go through TLS, so ReadLine returns decrypted text.
    client.SetIOHandler(std::move(handler));
  }
};

TEST_F(TlsIOHandlerLoopbackTest, PeersEndIsToldCleanOrNot) {
  struct Case {
    const char* mode;
    TlsPeerEnd end;
  };
  for (const Case& c : {Case{"close-notify", TlsPeerEnd::kCloseNotify},
                        Case{"eof", TlsPeerEnd::kWithoutCloseNotify}}) {
    SCOPED_TRACE(c.mode);
    int port = 0;
    // StartTlsPeer fills in port with the port the peer listens on.
    auto peer = test::StartTlsPeer(Certs(), {"--mode", c.mode}, port);
    TcpClient client;
    TlsIOHandler* tls = nullptr;
    Open(client, port, tls);
    tls->Handshake(Deadline::After(10s), 10s);
    client.SetReadTimeout(10s);
    // TcpClient's ReadLine returns the greeting without its line ending, unlike SocketPump's
    // ReadLine in the loopback tests.
    EXPECT_EQ(client.ReadLine(), "220 tls-peer.invalid ready");
    // In both modes the next line meets the end of the stream and throws; the two modes differ
    // only in what PeerEnd reports.
    EXPECT_THROW(client.ReadLine(), ConnectionClosedGracefully);
    EXPECT_EQ(tls->PeerEnd(), c.end);
  }
}

TEST_F(TlsIOHandlerLoopbackTest, ServerOfferingOnlyTls11IsRefused) {
  int port = 0;
  // Debian's OpenSSL allows TLS 1.1 only at security level 0.
  auto server =
      test::StartOpensslServer({"-cert", Certs().Server().cert, "-key", Certs().Server().key,
                                "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
                               port);
  TcpClient client;
  TlsIOHandler* tls = nullptr;
  Open(client, port, tls);
  try {
    // s_server offers only TLS 1.1 here, so the client's TLS 1.2 minimum must refuse it as a
    // protocol version failure.
    tls->Handshake(Deadline::After(10s), 10s);
    ADD_FAILURE() << "accepted " << tls->Version();
  } catch (const TlsError& e) {
    EXPECT_EQ(e.Failure(), TlsFailure::kProtocolVersion) << e.what();
  }
  // A refused handshake leaves the handler not Secure.
  EXPECT_FALSE(tls->Secure());
}

TEST_F(TlsIOHandlerLoopbackTest, SilentServerEndsTheHandshakeWithinItsLimit) {
  struct Case {
    const char* name;
    TimeLimit whole;
    TimeLimit eachWait;
  };
  for (const Case& c :
       {Case{"whole", 300ms, kNoTimeLimit}, Case{"each wait", kNoTimeLimit, 300ms}}) {
    SCOPED_TRACE(c.name);
    // A scripted peer that only stalls: it accepts the connection and never answers the
    // ClientHello.
    test::ScriptedPeer peer({test::Stall()});
    peer.Start();
    TcpClient client;
    TlsIOHandler* tls = nullptr;
    Open(client, peer.Port(), tls);
    // Measured from before the handshake, so the check below bounds the whole time a silent peer
    // can hold it.
    const auto start = std::chrono::steady_clock::now();
    try {
      tls->Handshake(Deadline::After(c.whole), c.eachWait);
      ADD_FAILURE() << "a silent server finished the handshake";
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kTimeout) << e.what();
    }
    // A hang is bounded loosely: three times the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    // Stopped inside the loop, so each case gets a fresh peer.
    peer.Stop();
  }
}

}  // namespace
}  // namespace quillo
