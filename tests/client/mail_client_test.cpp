// MailClient as a library user sets it up: host, port, TLS mode and
// credentials, and no code for TLS or for the choice of a mechanism. The
// test CA reaches OpenSSL the way a system's trusted CAs do, through the
// environment OpenSSL reads for its default store.
#include "client/mail_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "message/message.h"
#include "tls/loopback_peers.h"
#include "util/errors.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::SmtpTestServer;

class MailClientTest : public test::CertificateSuite {
 protected:
  // OpenSSL's default store becomes the bundle at path.
  static void TrustOnly(const std::string& path) { setenv("SSL_CERT_FILE", path.c_str(), 1); }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // Only what the user sets: host, port, mode and credentials.
  static void Configure(MailClient& client, int port, TlsMode mode) {
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.SetEncryption(mode);
    client.SetUsername("alice");
    client.SetPassword("s3cret");
    client.Connection().SetReadTimeout(10s);
    client.Connection().SetWriteTimeout(10s);
  }

  static void FillHello(Message& message) {
    message.From().SetAddress("alice@example.org");
    message.Recipients().Add().SetAddress("bob@example.net");
    message.SetSubject("from the library");
    message.SetBody(LineList{"Hello"});
  }
};

TEST_F(MailClientTest, EncryptsAndAuthenticatesWithOnlyHostPortModeAndCredentials) {
  struct Case {
    const char* name;
    const char* serverOption;
    TlsMode mode;
  };
  const Case cases[] = {
      {"STARTTLS", "--starttls", TlsMode::kStartTls},
      {"implicit TLS", "--implicit-tls", TlsMode::kImplicit},
  };
  TrustOnly(Certs().CaFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpTestServer server({c.serverOption}, Certs());
    MailClient client;
    Configure(client, server.Port(), c.mode);
    client.Connect(10s);
    EXPECT_TRUE(client.Secure());
    Message message;
    FillHello(message);
    client.Send(message);
    EXPECT_EQ(client.AuthenticatedWith(), AuthMethod::atLogin);
    client.Disconnect();
    EXPECT_NE(server.Envelope().find("\"authenticated\": true"), std::string::npos)
        << server.Envelope();
    EXPECT_NE(server.Envelope().find("\"tls\": true"), std::string::npos) << server.Envelope();
  }
}

// The default check is a real one: a server whose CA is not trusted is
// refused, and nothing is sent.
TEST_F(MailClientTest, RefusesAServerTheDefaultStoreDoesNotTrust) {
  TrustOnly(Certs().OtherCaFile());
  SmtpTestServer server({"--starttls"}, Certs());
  MailClient client;
  Configure(client, server.Port(), TlsMode::kStartTls);
  try {
    client.Connect(10s);
    FAIL() << "connected to an untrusted server";
  } catch (const TlsError& e) {
    EXPECT_EQ(e.Failure(), TlsFailure::kUnknownIssuer) << e.what();
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(server.Envelope(), "");
}

}  // namespace
}  // namespace quillo
