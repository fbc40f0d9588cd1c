// TlsSession over real loopback sockets against other TLS servers: Python's
// ssl module (tests/support/tls_peer.py), `openssl s_server` and the aiosmtpd
// test server in its STARTTLS and implicit-TLS modes. Each test starts and
// stops its own server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "loopback_peers.h"
#include "socket_pump.h"
#include "tls/tls_session.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::Ipv6LoopbackWorks;
using test::PeerProcess;
using test::SmtpTestServer;
using test::SocketPump;
using test::StartOpensslServer;

class TlsLoopbackTest : public test::CertificateSuite {
 protected:
  // tls_peer.py on address in mode; its port goes to port.
  static std::unique_ptr<PeerProcess> StartPeer(const std::string& mode, int& port,
                                                const std::string& address = "127.0.0.1") {
    // The listen address and mode go to tls_peer.py on its command line; StartTlsPeer sets port to
    // where the peer listens.
    return test::StartTlsPeer(Certs(), {"--listen", address, "--mode", mode}, port);
  }
};

TEST_F(TlsLoopbackTest, PeerGetsSniForNamesOnly) {
  struct Case {
    std::string listen;
    std::string host;
    std::string sni;  // as the peer reports it; "-" for none
  };
  const Case cases[] = {
      {"127.0.0.1", "localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1", "-"},
      {"::1", "::1", "-"},
      {"::1", "[::1]", "-"},
  };
  // Probed once before the loop, so IPv6 cases are skipped on hosts without an IPv6 loopback.
  const bool ipv6 = Ipv6LoopbackWorks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Skipped cases print a note instead of failing, so the IPv4 cases still run on such hosts.
    if (c.listen == "::1" && !ipv6) {
      std::cout << "skipped " << c.host << ": no IPv6 loopback here\n";
      continue;
    }
    int port = 0;
    auto peer = StartPeer("close-notify", port, c.listen);
    TlsSession session(TrustingTestCa(c.host));
    // The pump connects to the listen address; the host in the settings is only what the session
    // checks and sends as SNI.
    SocketPump pump(c.listen, port, session);
    pump.Handshake();
    // The peer prints a line beginning "SNI "; WaitForLine returns the rest of it, "-" meaning no
    // name was sent.
    EXPECT_EQ(peer->WaitForLine("SNI "), c.sni);
    // SocketPump's ReadLine keeps the line's CRLF.
    EXPECT_EQ(pump.ReadLine(), "220 tls-peer.invalid ready\r\n");
  }
}

TEST_F(TlsLoopbackTest, PeersCloseIsToldCleanOrNot) {
  struct Case {
    std::string mode;
    ReadStatus end;
  };
  for (const Case& c : {Case{"close-notify", ReadStatus::kCloseNotify},
                        Case{"eof", ReadStatus::kEndWithoutClose}}) {
    SCOPED_TRACE(c.mode);
    int port = 0;
    auto peer = StartPeer(c.mode, port);
    TlsSession session(TrustingTestCa("localhost"));
    SocketPump pump("127.0.0.1", port, session);
    pump.Handshake();
    // Starts as kData, a value neither case expects, so the test notices if ReadToEnd leaves it
    // unset.
    ReadStatus end = ReadStatus::kData;
    // ReadToEnd returns every byte up to the peer's end and puts the way the stream ended into
    // end.
    EXPECT_EQ(pump.ReadToEnd(end), "220 tls-peer.invalid ready\r\n");
    EXPECT_EQ(end, c.end);
  }
}

TEST_F(TlsLoopbackTest, MegabytesEchoedByteExactThenCleanClose) {
  int port = 0;
  auto peer = StartPeer("echo", port);
  TlsSession session(TrustingTestCa("localhost"));
  SocketPump pump("127.0.0.1", port, session);
  pump.Handshake();
  std::mt19937 random(3);
  // 4 MiB plus 5 bytes from a fixed seed, so the echo runs over many records and ends on an odd
  // size.
  std::string data(4 * 1024 * 1024 + 5, '\0');
  for (char& c : data) c = static_cast<char>(random());
  const std::string back = pump.Echo(data);
  EXPECT_TRUE(back == data) << "echo differs; sizes " << back.size() << " and " << data.size();
  // The client sends its close_notify; the echo peer answers with its own, which ReadToEnd then
  // sees with no data before it.
  pump.Shutdown();
  ReadStatus end = ReadStatus::kData;
  EXPECT_EQ(pump.ReadToEnd(end), "");
  EXPECT_EQ(end, ReadStatus::kCloseNotify);
  // The peer reports on an "END " line how the client's side ended.
  EXPECT_EQ(peer->WaitForLine("END "), "close_notify");
}

TEST_F(TlsLoopbackTest, PlainTextServerIsToldApart) {
  int port = 0;
  // In plain mode the peer speaks plain text instead of TLS, so the handshake sees the greeting
  // where a ServerHello should be.
  auto peer = StartPeer("plain", port);
  TlsSession session(TrustingTestCa("localhost"));
  SocketPump pump("127.0.0.1", port, session);
  try {
    pump.Handshake();
    ADD_FAILURE() << "handshake with a plain-text server";
  } catch (const TlsError& e) {
    EXPECT_EQ(e.Failure(), TlsFailure::kPlainTextPeer);
    // The message must quote the server's greeting, without its CRLF, so a user can see what
    // answered.
    EXPECT_NE(std::string(e.what()).find("\"220 tls-peer.invalid ready\""), std::string::npos)
        << e.what();
  }
}

TEST_F(TlsLoopbackTest, OpensslServerAcceptsAndTls11OnlyServerIsRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::optional<TlsFailure> failure;
    std::string words;
  };
  // Debian's OpenSSL allows TLS 1.1 only at security level 0.
  const Case cases[] = {
      {"default", {}, {}, ""},
      {"TLS 1.2 only", {"-tls1_2"}, {}, ""},
      {"TLS 1.1 only",
       {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
       TlsFailure::kProtocolVersion,
       // It refuses the ClientHello with an alert that names no version.
       "The server offers only a TLS version older than 1.2; at least TLS 1.2 is required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The certificate and key are always given; each case's options are appended after them.
    std::vector<std::string> options{"-cert", Certs().Server().cert, "-key", Certs().Server().key};
    options.insert(options.end(), c.options.begin(), c.options.end());
    int port = 0;
    auto server = StartOpensslServer(options, port);
    TlsSession session(TrustingTestCa("localhost"));
    SocketPump pump("127.0.0.1", port, session);
    try {
      pump.Handshake();
      // Reaching here means the handshake succeeded, which is a failure for the case that expects
      // one.
      EXPECT_FALSE(c.failure.has_value()) << "accepted " << session.Version();
      pump.Send("hello from the client\n");
      // s_server prints what it receives.
      EXPECT_TRUE(server->WaitForLine("hello from the client").has_value());
      pump.Shutdown();
    } catch (const TlsError& e) {
      // Any TlsError in a case that expects success stops that case here with its message.
      ASSERT_TRUE(c.failure.has_value()) << e.what();
      EXPECT_EQ(e.Failure(), *c.failure);
      // The whole message is compared, not just a part of it.
      EXPECT_STREQ(e.what(), c.words.c_str());
    }
  }
}

// A reply's lines, joined.
std::string Reply(SocketPump& pump) {
  // Lines are joined with their CRLFs kept, so callers can search for whole lines such as
  // "250-PIPELINING\r\n".
  std::string reply;
  for (;;) {
    const std::string line = pump.ReadLine();
    reply += line;
    // In SMTP a fourth character of '-' continues the reply and ' ' ends it: "250-AUTH LOGIN
    // PLAIN\r\n" reads on, "250 OK\r\n" returns; a line shorter than 4 also ends the reply so the
    // loop cannot run on.
    if (line.size() < 4 || line[3] == ' ') return reply;
  }
}

// A reply read as plain text from the (non-blocking) socket, before STARTTLS.
std::string PlainReply(int fd) {
  std::string reply;
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll error ends the wait with an exception rather than a hang.
    if (poll(&p, 1, SocketPump::kWaitMs) <= 0) throw std::runtime_error("no plain reply");
    char c;
    // Zero from a closed peer and -1 from an error both cut the reply short.
    if (recv(fd, &c, 1, 0) != 1) throw std::runtime_error("plain reply cut short");
    line += c;
    if (c != '\n') continue;
    reply += line;
    if (line.size() < 4 || line[3] == ' ') return reply;
    line.clear();
  }
}

// AUTH PLAIN for alice/s3cret, a message, QUIT; returns the EHLO reply.
std::string SendOneMessage(SocketPump& pump) {
  // The EHLO reply is returned so each caller can check what the server advertises at that point.
  pump.Send("EHLO client.invalid\r\n");
  const std::string ehlo = Reply(pump);
  pump.Send("AUTH PLAIN AGFsaWNlAHMzY3JldA==\r\n");
  EXPECT_EQ(Reply(pump).substr(0, 4), "235 ");
  // Three commands go out in one send, so the server must take them pipelined; their three replies
  // are read in order below.
  pump.Send("MAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\nDATA\r\n");
  EXPECT_EQ(Reply(pump).substr(0, 4), "250 ");
  EXPECT_EQ(Reply(pump).substr(0, 4), "250 ");
  EXPECT_EQ(Reply(pump).substr(0, 4), "354 ");
  // The message body, its ending dot line and QUIT go in one send; the 250 is for the message and
  // the 221 for QUIT.
  pump.Send("Subject: over TLS\r\n\r\nhello\r\n.\r\nQUIT\r\n");
  EXPECT_EQ(Reply(pump).substr(0, 4), "250 ");
  EXPECT_EQ(Reply(pump).substr(0, 4), "221 ");
  return ehlo;
}

TEST_F(TlsLoopbackTest, AiosmtpdOverImplicitTls) {
  // Implicit TLS means the handshake comes before the greeting; pipelining is switched on for the
  // server.
  SmtpTestServer smtp({"--implicit-tls", "--pipelining"}, Certs());
  TlsSession session(TrustingTestCa("localhost"));
  SocketPump pump("127.0.0.1", smtp.Port(), session);
  // The handshake runs first, so the 220 greeting arrives encrypted.
  pump.Handshake();
  EXPECT_EQ(Reply(pump).substr(0, 4), "220 ");
  const std::string ehlo = SendOneMessage(pump);
  EXPECT_NE(ehlo.find("250-AUTH LOGIN PLAIN\r\n"), std::string::npos) << ehlo;
  EXPECT_NE(ehlo.find("250-PIPELINING\r\n"), std::string::npos) << ehlo;
  // Over implicit TLS the server must not offer STARTTLS.
  EXPECT_EQ(ehlo.find("STARTTLS"), std::string::npos) << ehlo;
  // After QUIT's 221 the server may close with or without close_notify.
  ReadStatus end = ReadStatus::kData;
  EXPECT_EQ(pump.ReadToEnd(end), "");
  // Either end status is accepted, only not kData.
  EXPECT_NE(end, ReadStatus::kData);
  // The server's record of the envelope must show that it came in over TLS.
  EXPECT_NE(smtp.Envelope().find("\"tls\": true"), std::string::npos) << smtp.Envelope();
}

TEST_F(TlsLoopbackTest, AiosmtpdOverStarttls) {
  SmtpTestServer smtp({"--starttls"}, Certs());
  TlsSession session(TrustingTestCa("localhost"));
  SocketPump pump("127.0.0.1", smtp.Port(), session);
  // The greeting is read in plain text straight from the pump's socket before the session is used.
  EXPECT_EQ(PlainReply(pump.Fd()).substr(0, 4), "220 ");
  const std::string plainEhlo = "EHLO client.invalid\r\n";
  // MSG_NOSIGNAL keeps a server that has closed from raising SIGPIPE; the send must take the whole
  // command at once.
  ASSERT_EQ(send(pump.Fd(), plainEhlo.data(), plainEhlo.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(plainEhlo.size()));
  const std::string before = PlainReply(pump.Fd());
  // Before TLS the server offers STARTTLS but neither AUTH nor PIPELINING.
  EXPECT_NE(before.find("250-STARTTLS\r\n"), std::string::npos) << before;
  EXPECT_EQ(before.find("AUTH"), std::string::npos) << before;
  EXPECT_EQ(before.find("PIPELINING"), std::string::npos) << before;
  const std::string starttls = "STARTTLS\r\n";
  ASSERT_EQ(send(pump.Fd(), starttls.data(), starttls.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(starttls.size()));
  // After the 220 to STARTTLS, the handshake runs on the same socket, and PlainReply has left the
  // socket with no bytes read past that reply.
  EXPECT_EQ(PlainReply(pump.Fd()).substr(0, 4), "220 ");
  pump.Handshake();
  const std::string after = SendOneMessage(pump);
  EXPECT_NE(after.find("250-AUTH LOGIN PLAIN\r\n"), std::string::npos) << after;
  // Once TLS is up, STARTTLS is no longer offered, while AUTH now is.
  EXPECT_EQ(after.find("STARTTLS"), std::string::npos) << after;
  EXPECT_NE(smtp.Envelope().find("\"tls\": true"), std::string::npos) << smtp.Envelope();
}

}  // namespace
}  // namespace quillo
