// SmtpClient over TlsIOHandler and real loopback sockets, wired as the
// program wires them: against the aiosmtpd test server with STARTTLS and with
// implicit TLS, against scripted peers that misbehave around STARTTLS, against
// ports that speak the other mode, and against tls_peer.py for the ways a
// TLS session can end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "loopback_peers.h"
#include "message/message.h"
#include "smtp/smtp_client.h"
#include "support/scripted_peer.h"
#include "tls/tls_io_handler.h"
#include "util/errors.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;
using test::SmtpTestServer;

// The wrapper the program installs: a TlsIOHandler over the plain transport.
// made observes the handler of the last handshake that succeeded.
TlsWrapper WrapperFor(TlsSettings settings, TlsIOHandler** made = nullptr) {
  return [settings, made](std::unique_ptr<IOHandler> plain, Deadline whole, TimeLimit eachWait) {
    auto tls = std::make_unique<TlsIOHandler>(std::move(plain), settings);
    tls->Handshake(whole, eachWait);
    if (made != nullptr) *made = tls.get();
    TlsDetails details{tls->Version(), tls->Cipher(), tls->PeerSubject(), tls->PeerFingerprint()};
    return SecuredTransport{std::move(tls), std::move(details)};
  };
}

class SecuredObserver : public TranscriptObserver {
 public:
  void OnCommand(std::string_view line) override { commands.emplace_back(line); }
  void OnReply(const Reply&) override {}
  void OnMessage(uint64_t) override {}
  void OnSecured(const TlsDetails& details) override { secured.push_back(details); }
  std::vector<std::string> commands;
  std::vector<TlsDetails> secured;
};

class SmtpOverTlsTest : public test::CertificateSuite {
 protected:
  // A client for 127.0.0.1:port in mode, trusting the test CA for localhost.
  static void Prepare(SmtpClient& client, int port, TlsMode mode, TlsIOHandler** made = nullptr) {
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.SetHeloName("client.test");
    client.SetEncryption(mode);
    client.SetTlsWrapper(WrapperFor(TrustingTestCa("localhost"), made));
    client.Connection().SetReadTimeout(10s);
    client.Connection().SetWriteTimeout(10s);
  }
};

// From alice to bob with the given body lines.
void FillMessage(Message& message, const LineList& body) {
  message.From().SetAddress("alice@example.org");
  message.Recipients().Add().SetAddress("bob@example.net");
  message.SetSubject("over TLS");
  message.SetBody(body);
}

// The body of a stored message: what follows the blank line after the headers.
std::string StoredBody(const std::string& stored) {
  const std::size_t blank = stored.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : stored.substr(blank + 4);
}

TEST_F(SmtpOverTlsTest, AiosmtpdWithStartTlsAndWithImplicitTls) {
  struct Case {
    const char* name;
    std::vector<std::string> serverOptions;
    TlsMode mode;
  };
  const Case cases[] = {
      {"STARTTLS", {"--starttls"}, TlsMode::kStartTls},
      {"implicit TLS", {"--implicit-tls"}, TlsMode::kImplicit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpTestServer server(c.serverOptions, Certs());
    SmtpClient client;
    SecuredObserver observer;
    client.SetTranscriptObserver(&observer);
    Prepare(client, server.Port(), c.mode);
    client.SetAuthenticationType(AuthMethod::atLogin);
    client.SetUsername("alice");
    client.SetPassword("s3cret");
    client.Connect(10s);
    EXPECT_TRUE(client.Secure());
    // aiosmtpd offers AUTH over STARTTLS only once TLS is up.
    EXPECT_TRUE(client.IsAuthSchemeOffered(AuthMethod::atLogin));
    EXPECT_FALSE(client.ServerCapabilities().Has("STARTTLS"));
    ASSERT_EQ(observer.secured.size(), 1u);
    EXPECT_EQ(observer.secured[0].version, "TLSv1.3");
    EXPECT_FALSE(observer.secured[0].cipher.empty());
    EXPECT_EQ(observer.secured[0].peerSubject, "CN=localhost");
    Message message;
    FillMessage(message, {"Hello over TLS", ".leading dot"});
    client.Send(message);
    client.Disconnect();
    EXPECT_NE(server.Envelope().find("\"authenticated\": true"), std::string::npos)
        << server.Envelope();
    EXPECT_NE(server.Envelope().find("\"tls\": true"), std::string::npos) << server.Envelope();
    EXPECT_EQ(StoredBody(server.StoredMessage()), "Hello over TLS\r\n.leading dot\r\n");
    EXPECT_EQ(std::count(observer.commands.begin(), observer.commands.end(), "STARTTLS"),
              c.mode == TlsMode::kStartTls ? 1 : 0);
  }
}

TEST_F(SmtpOverTlsTest, MegabytesOfMessageArriveByteExact) {
  SmtpTestServer server({"--implicit-tls"}, Certs());
  SmtpClient client;
  Prepare(client, server.Port(), TlsMode::kImplicit);
  std::mt19937 random(11);
  LineList body;
  std::string expected;
  // About 5 MiB of printable lines of varying length, some starting with a dot.
  while (expected.size() < 5 * 1024 * 1024) {
    std::string line(random() % 900, '\0');
    for (char& ch : line) ch = static_cast<char>('!' + random() % 94);
    if (random() % 50 == 0) line.insert(0, ".");
    body.Add(line);
    expected += line + "\r\n";
  }
  client.Connect(10s);
  Message message;
  FillMessage(message, body);
  client.Send(message);
  client.Disconnect();
  const std::string stored = StoredBody(server.StoredMessage());
  EXPECT_TRUE(stored == expected) << "sizes " << stored.size() << " and " << expected.size();
}

struct MisbehaviourCase {
  const char* name;
  std::vector<test::PeerStep> afterStartTls;  // the peer's steps after STARTTLS
};

// Replies ahead of the handshake, and a 220 after which no TLS comes: the
// client stops, has sent nothing beyond STARTTLS in plain text, and the peer
// never gets AUTH.
TEST_F(SmtpOverTlsTest, MisbehavingStartTlsPeersAreRefused) {
  const MisbehaviourCase cases[] = {
      {"replies injected in the 220's write",
       {test::Send("220 Ready\r\n250-x\r\n250 AUTH LOGIN\r\n"), test::Stall()}},
      {"a partial line after the 220", {test::Send("220 Ready\r\n250-x"), test::Stall()}},
      // The plain text comes well after the 220 so that the handshake sees
      // it; should the machine be slow enough, the injection check sees it.
      {"bogus 220: plain text instead of TLS",
       {test::SendInPieces("220 Ready\r\n500 what?\r\n", {11}, 500ms), test::Stall()}},
  };
  for (const MisbehaviourCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::PeerStep> script = {
        test::SendLine("220 mx.example ESMTP"), test::Expect("EHLO client.test"),
        test::Send("250-mx.example\r\n250-AUTH LOGIN\r\n250 STARTTLS\r\n"),
        test::Expect("STARTTLS")};
    script.insert(script.end(), c.afterStartTls.begin(), c.afterStartTls.end());
    ScriptedPeer peer(script);
    peer.Start();
    SmtpClient client;
    Prepare(client, peer.Port(), TlsMode::kStartTls);
    client.SetAuthenticationType(AuthMethod::atLogin);
    client.SetUsername("alice");
    client.SetPassword("s3cret");
    bool refused = false;
    try {
      client.Connect(10s);
    } catch (const TlsModeError& e) {
      refused = e.Failure() == TlsModeFailure::kDataAfterStartTls;
      EXPECT_TRUE(refused) << e.what();
    } catch (const TlsError& e) {
      refused = e.Failure() == TlsFailure::kPlainTextPeer;
      EXPECT_TRUE(refused) << e.what();
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(client.Connected());
    peer.Stop();
    const std::string received = peer.Received();
    const std::string opening = "EHLO client.test\r\nSTARTTLS\r\n";
    ASSERT_EQ(received.substr(0, opening.size()), opening);
    EXPECT_EQ(received.find("AUTH"), std::string::npos);
    EXPECT_EQ(received.find("QUIT"), std::string::npos);
    // After the injection check nothing at all; after a bogus 220 the ClientHello.
    if (received.size() > opening.size()) {
      EXPECT_EQ(received[opening.size()], '\x16');
    }
  }
}

// Each mode against a port of the other: a quick failure whose kind and step
// point at the other mode, never a hang.
TEST_F(SmtpOverTlsTest, PortOfTheOtherModeFailsSayingWhere) {
  {
    SCOPED_TRACE("implicit TLS to a plain port");
    SmtpTestServer server({}, Certs());
    SmtpClient client;
    Prepare(client, server.Port(), TlsMode::kImplicit);
    try {
      client.Connect(10s);
      ADD_FAILURE() << "connected";
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kPlainTextPeer);
      EXPECT_NE(std::string(e.what()).find("\"220 "), std::string::npos) << e.what();
      EXPECT_EQ(e.Step(), SessionStep::kConnect);
    }
    EXPECT_FALSE(client.Connected());
  }
  {
    SCOPED_TRACE("STARTTLS to a TLS port");
    SmtpTestServer server({"--implicit-tls"}, Certs());
    SmtpClient client;
    Prepare(client, server.Port(), TlsMode::kStartTls);
    client.Connection().SetReadTimeout(500ms);
    const auto start = std::chrono::steady_clock::now();
    try {
      client.Connect(10s);
      ADD_FAILURE() << "connected";
    } catch (const TlsModeError& e) {
      EXPECT_EQ(e.Failure(), TlsModeFailure::kNoGreeting);
      EXPECT_EQ(e.Step(), SessionStep::kGreeting);
    }
    // A hang is bounded loosely: three times the read limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(client.Connected());
  }
}

// How a TLS session ends decides nothing by itself: after the 221 an end
// without close_notify is harmless, inside a reply or the data phase it is
// a failure; the handler tells which end it was.
TEST_F(SmtpOverTlsTest, EndWithoutCloseNotifyFailsOnlyInsideTheDialogue) {
  {
    SCOPED_TRACE("after QUIT's 221");
    for (const char* end : {"close-notify", "eof"}) {
      SCOPED_TRACE(end);
      int port = 0;
      auto peer = test::StartTlsPeer(Certs(), {"--mode", "smtp", "--end", end}, port);
      SmtpClient client;
      TlsIOHandler* tls = nullptr;
      Prepare(client, port, TlsMode::kImplicit, &tls);
      client.Connect(10s);
      Message message;
      FillMessage(message, {"short"});
      // The test's own QUIT, so that the transport stays to be asked.
      client.Send(message, AfterMessage::kStayOpen);
      EXPECT_EQ(client.SendCommand("QUIT", {221}), 221);
      EXPECT_THROW(client.Connection().FillInputBuffer(), ConnectionClosedGracefully);
      EXPECT_EQ(tls->PeerEnd(), std::string(end) == "eof" ? TlsPeerEnd::kWithoutCloseNotify
                                                          : TlsPeerEnd::kCloseNotify);
      EXPECT_NO_THROW(client.Disconnect());
    }
  }
  {
    SCOPED_TRACE("inside the greeting");
    int port = 0;
    auto peer = test::StartTlsPeer(
        Certs(), {"--mode", "eof", "--greeting", "220-first line of two\r\n"}, port);
    SmtpClient client;
    TlsIOHandler* tls = nullptr;
    Prepare(client, port, TlsMode::kImplicit, &tls);
    EXPECT_THROW(client.Connect(10s), ConnectionClosedGracefully);
    EXPECT_NE(tls, nullptr) << "the handshake was to succeed, the reply to fail";
    EXPECT_FALSE(client.Connected());
  }
  {
    SCOPED_TRACE("during DATA");
    int port = 0;
    auto peer = test::StartTlsPeer(Certs(), {"--mode", "smtp", "--end", "data-eof"}, port);
    SmtpClient client;
    TlsIOHandler* tls = nullptr;
    Prepare(client, port, TlsMode::kImplicit, &tls);
    client.Connect(10s);
    LineList body;
    for (int i = 0; i < 20000; ++i) body.Add("a line of the message that is cut off in the middle");
    Message message;
    FillMessage(message, body);
    EXPECT_THROW(client.Send(message), MailError);
    EXPECT_TRUE(peer->WaitForLine("END ").has_value());
  }
}

}  // namespace
}  // namespace quillo
