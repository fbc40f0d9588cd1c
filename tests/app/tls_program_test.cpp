// The quillo program over TLS, run as a subprocess against certificates made
// in this run: the aiosmtpd server with STARTTLS and with TLS from the first
// byte (IPv4 and IPv6 loopback), scripted peers that refuse or misuse
// STARTTLS, tls_peer.py for certificates, changed capabilities and the ways a
// session ends, `openssl s_server` offering only TLS 1.1, and ports that speak
// the other mode. Each case: exit code, "error: N", the reason, and what the
// server got.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "support/scripted_peer.h"
#include "tls/loopback_peers.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::Expect;
using test::ExpectAnyLine;
using test::ExpectLinesUntil;
using test::Outcome;
using test::PeerStep;
using test::RunQuillo;
using test::ScriptedPeer;
using test::Send;
using test::SendLine;

constexpr std::string_view kBody = "first line\n.second line\n";

class TlsProgram : public test::CertificateSuite {
 protected:
  void SetUp() override {
    CertificateSuite::SetUp();
    body_ = test::WriteTempFile(kBody);
  }
  void TearDown() override { std::remove(body_.c_str()); }

  // FROM TO BODYFILE HOST SUBJECT USER PASSWORD after the options.
  std::vector<std::string> Args(std::vector<std::string> options, const std::string& host) const {
    options.insert(options.end(), {"alice@example.org", "bob@example.net", body_, host, "over TLS",
                                   "alice", "s3cret"});
    return options;
  }

  std::string body_;
};

// The run failed as a user sees it: exit code, "error: N", one reason line.
void ExpectFailure(const Outcome& run, int code, const std::string& reasonPattern) {
  EXPECT_EQ(run.exitCode, code) << run.error;
  EXPECT_EQ(run.output, "error: " + std::to_string(code) + "\r\n");
  EXPECT_TRUE(std::regex_search(run.error, std::regex("^quillo: .*(" + reasonPattern + ").*\n$")))
      << run.error;
}

std::vector<std::string> CommandsOf(test::PeerProcess& peer) {
  std::vector<std::string> commands;
  while (auto line = peer.ReadLine(5s)) {
    if (line->starts_with("CMD ")) commands.push_back(line->substr(4));
    if (line->starts_with("END ") || line->starts_with("HANDSHAKE-FAILED")) break;
  }
  return commands;
}

// A send with AUTH LOGIN through the aiosmtpd server in each mode, read back
// from its store: the credentials went over TLS only.
TEST_F(TlsProgram, SendsThroughAiosmtpdInEachModeAndFamily) {
  struct Case {
    const char* name;
    std::vector<std::string> serverOptions;
    std::vector<std::string> options;
    const char* host;  // with ":PORT" appended
    bool ipv6;
  } cases[] = {
      {"STARTTLS", {"--starttls"}, {"--starttls", "--verbose"}, "localhost", false},
      {"TLS from the first byte", {"--implicit-tls"}, {"--tls"}, "localhost", false},
      {"STARTTLS over ::1", {"--starttls", "--listen", "::1"}, {"--starttls"}, "[::1]", true},
      {"TLS over ::1", {"--implicit-tls", "--listen", "::1"}, {"--tls"}, "[::1]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ipv6 && !test::Ipv6LoopbackWorks()) {
      std::printf("skipped \"%s\": no IPv6 loopback on this machine\n", c.name);
      continue;
    }
    test::SmtpTestServer server(c.serverOptions, Certs());
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--ca-file", Certs().CaFile()});
    const Outcome run =
        RunQuillo(Args(options, std::string(c.host) + ":" + std::to_string(server.Port())));
    EXPECT_EQ(run.exitCode, 0) << run.error;
    EXPECT_EQ(run.output, "");
    const std::string envelope = server.Envelope();
    EXPECT_NE(envelope.find("\"authenticated\": true"), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("\"rcpt_tos\": [\"bob@example.net\"]"), std::string::npos);
    const std::string stored = server.StoredMessage();
    EXPECT_NE(stored.find("Subject: over TLS\r\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\r\n\r\nfirst line\r\n.second line\r\n"), std::string::npos) << stored;
    if (std::find(options.begin(), options.end(), "--verbose") != options.end()) {
      EXPECT_TRUE(std::regex_search(
          run.error, std::regex("\nTLS: TLSv1\\.[23], [A-Z0-9_-]+, certificate subject: "
                                "CN=localhost\nC: EHLO ")))
          << run.error;
      EXPECT_EQ(run.error.find("s3cret"), std::string::npos);
    } else {
      EXPECT_EQ(run.error, "");
    }
  }
}

// --starttls where STARTTLS is missing, refused, or misused: exit 1 before
// anything but EHLO/HELO, STARTTLS and QUIT went out in plain text.
TEST_F(TlsProgram, StartTlsMissingRefusedOrMisused) {
  const std::vector<PeerStep> offered = {
      SendLine("220 mx.example ESMTP"), ExpectAnyLine(),
      Send("250-mx.example\r\n250-AUTH LOGIN\r\n250 STARTTLS\r\n"), Expect("STARTTLS")};
  struct Case {
    const char* name;
    bool offered;  // the script goes on after an offered STARTTLS
    std::vector<PeerStep> script;
    std::string reason;
  } cases[] = {
      {"not offered",
       false,
       {SendLine("220 mx.example ESMTP"), ExpectAnyLine(),
        Send("250-mx.example\r\n250 AUTH LOGIN\r\n"), Expect("QUIT"), SendLine("221 bye")},
       "the server did not offer STARTTLS"},
      {"EHLO refused, HELO accepted",
       false,
       {SendLine("220 mx.example"), ExpectAnyLine(), SendLine("502 no EHLO here"), ExpectAnyLine(),
        SendLine("250 mx.example"), Expect("QUIT"), SendLine("221 bye")},
       "the server did not offer STARTTLS: it refused EHLO"},
      {"refused with 454",
       true,
       {SendLine("454 4.7.0 TLS not available"), Expect("QUIT")},
       "the server refused STARTTLS \\(454 "},
      {"refused with 502",
       true,
       {SendLine("502 5.5.1 not implemented"), Expect("QUIT")},
       "the server refused STARTTLS \\(502 "},
      {"replies injected in the 220's write",
       true,
       {Send("220 Ready\r\n250-x\r\n250 AUTH LOGIN\r\n"), test::Stall()},
       "unexpected data after the STARTTLS reply"},
      {"a partial line after the 220",
       true,
       {Send("220 Ready\r\n250-x"), test::Stall()},
       "unexpected data after the STARTTLS reply"},
      // Late enough for the handshake to see it; on a machine slow enough the
      // injection check sees it first.
      {"bogus 220: plain text instead of TLS",
       true,
       {test::SendInPieces("220 Ready\r\n500 what?\r\n", {11}, 500ms), test::Stall()},
       "plain text where TLS was expected|unexpected data after the STARTTLS reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerStep> script = c.script;
    if (c.offered) script.insert(script.begin(), offered.begin(), offered.end());
    ScriptedPeer peer(script);
    peer.Start();
    const Outcome run = RunQuillo(Args({"--starttls", "--ca-file", Certs().CaFile()},
                                       "127.0.0.1:" + std::to_string(peer.Port())));
    peer.Stop();
    ExpectFailure(run, 1, c.reason);
    EXPECT_EQ(run.error.find("s3cret"), std::string::npos);
    // Every plain-text line is one of the few allowed; a ClientHello may follow.
    const std::string received = peer.Received();
    std::size_t at = 0;
    for (std::size_t end; (end = received.find("\r\n", at)) != std::string::npos; at = end + 2) {
      if (received[at] == '\x16') break;
      const std::string line = received.substr(at, end - at);
      EXPECT_TRUE(std::regex_match(line, std::regex("(EHLO|HELO) .+|STARTTLS|QUIT"))) << line;
    }
    EXPECT_EQ(received.find("AUTH"), std::string::npos) << received;
    EXPECT_EQ(received.find("MAIL"), std::string::npos) << received;
  }
}

// tls_peer.py: the certificate checks and the options that replace them, the
// capabilities learnt anew after STARTTLS, and the ways the server ends.
TEST_F(TlsProgram, CertificatesCapabilitiesAndEndsAgainstATlsPeer) {
  const test::TestCertificates& certs = Certs();
  const std::string ca = certs.CaFile();
  struct Case {
    const char* name;
    std::vector<std::string> peerOptions;  // besides --mode smtp
    std::vector<std::string> options;
    const char* host;  // with ":PORT" appended
    int code;
    std::string reason;                      // a pattern of the reason line; "" on success
    std::vector<std::string> commands = {};  // the commands the peer got, when checked
  } cases[] = {
      {"trusted through --ca-file", {}, {"--tls", "--ca-file", ca}, "localhost", 0, ""},
      {"IP literal in the certificate", {}, {"--tls", "--ca-file", ca}, "127.0.0.1", 0, ""},
      {"unknown issuer: the system store",
       {},
       {"--tls"},
       "localhost",
       1,
       "\\(unknown issuer\\); .* --ca-file"},
      {"unknown issuer: another CA",
       {},
       {"--tls", "--ca-file", certs.OtherCaFile()},
       "localhost",
       1,
       "\\(unknown issuer\\)"},
      {"wrong name",
       {"--cert", certs.WrongName().cert, "--key", certs.WrongName().key},
       {"--tls", "--ca-file", ca},
       "localhost",
       1,
       "not valid for \"localhost\" \\(host name "
       "mismatch\\); check HOST"},
      {"IP literal, certificate without the IP entry",
       {"--cert", certs.NoIp().cert, "--key", certs.NoIp().key},
       {"--tls", "--ca-file", ca},
       "127.0.0.1",
       1,
       "not valid for \"127\\.0\\.0\\.1\" \\(host name "
       "mismatch\\)"},
      {"expired",
       {"--cert", certs.Expired().cert, "--key", certs.Expired().key},
       {"--tls", "--ca-file", ca},
       "localhost",
       1,
       "certificate has expired"},
      {"unknown issuer accepted by --fingerprint",
       {"--cert", certs.OtherServer().cert, "--key", certs.OtherServer().key},
       {"--tls", "--fingerprint", certs.Fingerprint("other-server")},
       "localhost",
       0,
       ""},
      {"wrong name accepted by --fingerprint",
       {"--cert", certs.WrongName().cert, "--key", certs.WrongName().key},
       {"--tls", "--fingerprint", certs.Fingerprint("wrong-name")},
       "localhost",
       0,
       ""},
      {"another certificate than the pinned one",
       {},
       {"--tls", "--fingerprint", certs.Fingerprint("other-server")},
       "localhost",
       1,
       "SHA-256 fingerprint .* not the expected"},
      {"expired accepted by --insecure",
       {"--cert", certs.Expired().cert, "--key", certs.Expired().key},
       {"--tls", "--insecure"},
       "localhost",
       0,
       ""},
      {"capabilities learnt anew after STARTTLS",
       {"--starttls"},
       {"--starttls", "--ca-file", ca},
       "localhost",
       0,
       "",
       {"EHLO *", "STARTTLS", "EHLO *", "RSET", "AUTH LOGIN", "YWxpY2U=", "czNjcmV0",
        "MAIL FROM:<alice@example.org>", "RCPT TO:<bob@example.net>", "DATA", "QUIT"}},
      {"EOF without close_notify after the 221",
       {"--end", "eof"},
       {"--tls", "--ca-file", ca},
       "localhost",
       0,
       ""},
      {"EOF without close_notify during DATA",
       {"--end", "data-eof"},
       {"--tls", "--ca-file", ca},
       "localhost",
       2,
       "closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> peerOptions = {"--mode", "smtp"};
    peerOptions.insert(peerOptions.end(), c.peerOptions.begin(), c.peerOptions.end());
    int port = 0;
    auto peer = test::StartTlsPeer(certs, peerOptions, port);
    const Outcome run =
        RunQuillo(Args(c.options, std::string(c.host) + ":" + std::to_string(port)));
    if (c.code == 0) {
      EXPECT_EQ(run.exitCode, 0) << run.error;
      EXPECT_EQ(run.output, "");
      const bool insecure =
          std::find(c.options.begin(), c.options.end(), "--insecure") != c.options.end();
      EXPECT_EQ(run.error, insecure ? "quillo: warning: --insecure: the server's certificate is "
                                      "not verified; anyone on the way can read and change what "
                                      "is sent, credentials included\n"
                                    : "");
    } else {
      ExpectFailure(run, c.code, c.reason);
    }
    if (!c.commands.empty()) {
      const std::vector<std::string> got = CommandsOf(*peer);
      ASSERT_EQ(got.size(), c.commands.size()) << ::testing::PrintToString(got);
      for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string& want = c.commands[i];
        if (want.ends_with(" *")) {
          EXPECT_TRUE(got[i].starts_with(want.substr(0, want.size() - 1))) << got[i];
        } else {
          EXPECT_EQ(got[i], want);
        }
      }
    }
    peer->Stop();
  }
}

// OpenSSL is mapped only by a run that speaks TLS, read from /proc while the
// program waits for a server that answers nothing: the plain run once its
// EHLO is out (after all it loads first), the TLS run while it waits for
// the ServerHello.
TEST_F(TlsProgram, OpenSslIsMappedOnlyWhenTlsIsUsed) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<PeerStep> script;
    bool mapsOpenSsl;
  };
  const std::vector<Case> cases = {
      {"plain", {}, {SendLine("220 ready"), ExpectAnyLine(), test::Stall()}, false},
      {"--tls", {"--tls", "--ca-file", Certs().CaFile()}, {test::Stall()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    peer.Start();
    test::Program program(Args(c.options, "127.0.0.1:" + std::to_string(peer.Port())),
                          test::WithEnvironment({"QUILLO_TIMEOUT=5"}));
    const std::string path = "/proc/" + std::to_string(program.Pid()) + "/maps";
    const auto settled = [&] {
      return c.mapsOpenSsl ? test::ReadFile(path).find("libssl.so") != std::string::npos
                           : peer.Received().find("EHLO") != std::string::npos;
    };
    for (int i = 0; i < 500 && !settled(); ++i) std::this_thread::sleep_for(10ms);
    const std::string maps = test::ReadFile(path);
    EXPECT_NE(maps.find("libc.so"), std::string::npos) << "maps not read";
    EXPECT_EQ(maps.find("libssl.so") != std::string::npos, c.mapsOpenSsl) << maps;
    EXPECT_EQ(maps.find("libcrypto.so") != std::string::npos, c.mapsOpenSsl) << maps;
    peer.Stop();
    program.Wait();
  }
}

// A system without a usable libssl fails a TLS run with the library's name
// and the loader's reason, before any byte of TLS is sent.
TEST_F(TlsProgram, UnloadableOpenSslIsNamed) {
  char made[] = "/tmp/quillo-lib-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string folder = made;
  const std::string fake = folder + "/libssl.so.3";
  { std::ofstream(fake) << "not a shared object\n"; }
  ScriptedPeer peer({test::Stall()});
  peer.Start();
  const Outcome run = RunQuillo(
      Args({"--tls", "--ca-file", Certs().CaFile()}, "127.0.0.1:" + std::to_string(peer.Port())),
      test::WithEnvironment({"LD_LIBRARY_PATH=" + folder}));
  peer.Stop();
  std::remove(fake.c_str());
  std::remove(folder.c_str());
  ExpectFailure(run, 1, "TLS library libssl\\.so\\.3 .*libssl3");
  EXPECT_EQ(peer.Received(), "");
}

// A server that offers only TLS 1.1 is refused, in either mode's handshake.
TEST_F(TlsProgram, ServerOfferingOnlyTls11IsRefused) {
  int port = 0;
  // Debian's OpenSSL allows TLS 1.1 only at security level 0.
  auto server =
      test::StartOpensslServer({"-cert", Certs().Server().cert, "-key", Certs().Server().key,
                                "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
                               port);
  const Outcome run = RunQuillo(
      Args({"--tls", "--ca-file", Certs().CaFile()}, "localhost:" + std::to_string(port)));
  server->Stop();
  ExpectFailure(run, 1, "older than 1\\.2|TLS 1\\.1.*at least TLS 1\\.2");
}

// Each mode against a port of the other: exit 1 with the hint, and no hang
// (loosely: within three times the time limit).
TEST_F(TlsProgram, PortOfTheOtherModeGivesTheHint) {
  constexpr auto kLimit = 2s;
  const std::string limit = std::to_string(kLimit.count());
  {
    SCOPED_TRACE("--tls against a plain port");
    ScriptedPeer peer({SendLine("220 mx.example ESMTP"), test::Stall()});
    peer.Start();
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = RunQuillo(Args({"--tls", "--timeout", limit, "--ca-file", Certs().CaFile()},
                                       "127.0.0.1:" + std::to_string(peer.Port())));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * kLimit);
    peer.Stop();
    ExpectFailure(run, 1, "\"220 mx\\.example ESMTP\".*try --starttls");
    EXPECT_EQ(peer.Received().find("EHLO"), std::string::npos);
  }
  for (const char* mode : {"--starttls", ""}) {
    SCOPED_TRACE(std::string(mode) + " against a TLS port");
    int port = 0;
    auto peer = test::StartTlsPeer(Certs(), {"--mode", "smtp"}, port);
    std::vector<std::string> options = {"--timeout", limit};
    if (*mode != '\0') options.push_back(mode);
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = RunQuillo(Args(options, "127.0.0.1:" + std::to_string(port)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * kLimit);
    peer->Stop();
    ExpectFailure(run, 1, "try --tls");
  }
}

}  // namespace
}  // namespace quillo
