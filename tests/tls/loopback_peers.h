// Servers the TLS tests start on loopback and stop again (tls_peer.py,
// `openssl s_server`, the aiosmtpd test server), and a fixture holding the
// certificates made for this run. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/peer_process.h"
#include "support/test_certificates.h"
#include "tls/tls_settings.h"

namespace quillo::test {

inline std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("QUILLO_TEST_SOURCE_DIR");
  const std::filesystem::path base =
      root ? std::filesystem::path(root)
           : std::filesystem::path(__FILE__).parent_path() / ".." / "..";
  return (base / relative).string();
}

inline bool Ipv6LoopbackWorks() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// A test suite whose tests share one set of certificates; a failure to make
// them fails each test with its reason.
class CertificateSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      certs_ = std::make_unique<TestCertificates>(TestCertificates::Make());
    } catch (const std::exception& e) {
      certsError_ = e.what();
    }
  }
  void SetUp() override { ASSERT_TRUE(certs_) << certsError_; }
  static void TearDownTestSuite() { certs_.reset(); }
  static const TestCertificates& Certs() { return *certs_; }

  static TlsSettings TrustingTestCa(std::string host) {
    TlsSettings settings(std::move(host));
    settings.UseCaFile(Certs().CaFile());
    return settings;
  }

  static inline std::unique_ptr<TestCertificates> certs_;
  static inline std::string certsError_;
};

// tls_peer.py presenting the test server certificate; its port goes to port.
inline std::unique_ptr<PeerProcess> StartTlsPeer(const TestCertificates& certs,
                                                 const std::vector<std::string>& options,
                                                 int& port) {
  std::vector<std::string> argv{"/usr/bin/python3",
                                SourcePath("tests/support/tls_peer.py"),
                                "--cert",
                                certs.Server().cert,
                                "--key",
                                certs.Server().key};
  argv.insert(argv.end(), options.begin(), options.end());
  auto peer = std::make_unique<PeerProcess>(argv);
  const auto line = peer->WaitForLine("PORT ");
  if (!line) throw std::runtime_error("tls_peer.py did not start");
  port = std::stoi(*line);
  return peer;
}

// `openssl s_server` keeps running while its standard input is open and
// prints "ACCEPT <address>:<port>" once it listens.
inline std::unique_ptr<PeerProcess> StartOpensslServer(const std::vector<std::string>& options,
                                                       int& port) {
  std::vector<std::string> argv{"/usr/bin/openssl", "s_server", "-accept",
                                "127.0.0.1:0",      "-naccept", "1"};
  argv.insert(argv.end(), options.begin(), options.end());
  auto server = std::make_unique<PeerProcess>(argv);
  const auto line = server->WaitForLine("ACCEPT ");
  if (!line) throw std::runtime_error("openssl s_server did not start");
  port = std::stoi(line->substr(line->rfind(':') + 1));
  return server;
}

// The aiosmtpd test server (scripts/smtp_server.py) with the test server
// certificate and the user alice (password s3cret), storing into a folder
// of its own that goes away with it.
class SmtpTestServer {
 public:
  SmtpTestServer(const std::vector<std::string>& options, const TestCertificates& certs)
      : store_(MakeStore()) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  SourcePath("scripts/smtp_server.py"),
                                  "--store",
                                  store_.string(),
                                  "--stdin-stop",
                                  "--cert",
                                  certs.Server().cert,
                                  "--key",
                                  certs.Server().key,
                                  "--user",
                                  "alice",
                                  "--password",
                                  "s3cret"};
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = std::make_unique<PeerProcess>(argv);
    const auto line = server_->WaitForLine("PORT ");
    if (!line) throw std::runtime_error("smtp_server.py did not start");
    port_ = std::stoi(*line);
  }
  ~SmtpTestServer() {
    server_->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(store_, ignored);
  }
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  int Port() const { return port_; }
  // The envelope (JSON) and the message as stored, of the nth message from 1.
  std::string Envelope(int n = 1) const { return Read(std::to_string(n) + ".json"); }
  std::string StoredMessage(int n = 1) const { return Read(std::to_string(n) + ".eml"); }

 private:
  static std::filesystem::path MakeStore() {
    std::string dir = (std::filesystem::temp_directory_path() / "quillo-tls-smtp-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return dir;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(store_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path store_;
  std::unique_ptr<PeerProcess> server_;
  int port_ = 0;
};

}  // namespace quillo::test
