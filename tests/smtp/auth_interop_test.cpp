// Authentication against a real SMTP server: the aiosmtpd test server
// (scripts/smtp_server.py, LOGIN and PLAIN for one user) on a loopback port,
// spoken to by SmtpClient over a real socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth_session.h"
#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "support/peer_process.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::PeerProcess;

// Uses QUILLO_TEST_SOURCE_DIR when it is set; otherwise it goes two levels up from this file's
// directory to reach the source root.
std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("QUILLO_TEST_SOURCE_DIR");
  const std::filesystem::path base =
      root ? std::filesystem::path(root)
           : std::filesystem::path(__FILE__).parent_path() / ".." / "..";
  return (base / relative).string();
}

// The storing server with one user, on 127.0.0.1, without TLS.
class AuthServer {
 public:
  // Each server gets its own store directory, named from the process id and a counter that goes up
  // per server, so the servers of one run do not share stored messages.
  AuthServer(const std::string& user, std::string_view password)
      : store_(std::filesystem::temp_directory_path() /
               ("quillo-auth-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
    server_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", SourcePath("scripts/smtp_server.py"), "--store", store_.string(),
        "--stdin-stop", "--user", user, "--password", std::string(password)});
    // stoi parses the port from what WaitForLine returned; getting no line means the server never
    // started.
    const auto line = server_->WaitForLine("PORT ");
    if (!line) throw std::runtime_error("smtp_server.py did not start");
    port_ = std::stoi(*line);
  }
  // Stops the server before removing its store; the error code keeps a failed removal from
  // throwing out of the destructor.
  ~AuthServer() {
    server_->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(store_, ignored);
  }
  // Copying is deleted because two copies would both stop the same process and remove the same
  // directory.
  AuthServer(const AuthServer&) = delete;
  AuthServer& operator=(const AuthServer&) = delete;

  int Port() const { return port_; }
  // The envelope the server stored for the first message; empty before one.
  std::string Envelope() const {
    // A missing 1.json leaves the stream failed, so the result is empty until a message has been
    // stored.
    std::ifstream in(store_ / "1.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Counts the servers started in this process, so two servers never get the same directory name.
  static inline int count_ = 0;
  std::filesystem::path store_;
  std::unique_ptr<PeerProcess> server_;
  int port_ = 0;
};

enum class Outcome { kSent, kRejected, kNotOffered };

// "used" is checked only for kSent cases and "code" only for kRejected ones.
struct InteropCase {
  const char* name;
  std::string serverUser;
  std::string clientUser;
  std::string_view password;
  AuthSettings settings;
  Outcome outcome;
  AuthMethod used;  // kSent
  int code;         // kRejected
};

TEST(AuthInterop, AiosmtpdAcceptsLoginAndPlainAndRefusesTheRest) {
  const std::string alice = "alice";
  // The PLAIN initial response of this user does not fit a command line,
  // which aiosmtpd refuses ("500 Command line too long"): only the response
  // after a 334 gets through.
  const std::string longUser = "alice-" + std::string(360, 'x');
  constexpr auto kPassword = CredentialKind::kPassword;
  // Without a named mechanism the choice follows the credential kind; for a password against this
  // server the table expects LOGIN.
  const AuthSettings automatic = AuthSettingsFor(std::nullopt, kPassword);
  const AuthSettings plain = AuthSettingsFor(SaslMechanism::kPlain, kPassword);
  // The server offers LOGIN and PLAIN, so a named XOAUTH2 is reported as not offered, and a wrong
  // password is refused with 535.
  const InteropCase cases[] = {
      {"password, automatic: LOGIN", alice, alice, kAuthPassword, automatic, Outcome::kSent,
       AuthMethod::atLogin, 0},
      {"PLAIN named", alice, alice, kAuthPassword, plain, Outcome::kSent, AuthMethod::atPlain, 0},
      {"PLAIN after a 334 for a long user name", longUser, longUser, kAuthPassword, plain,
       Outcome::kSent, AuthMethod::atPlain, 0},
      {"LOGIN with a long user name", longUser, longUser, kAuthPassword,
       AuthSettingsFor(SaslMechanism::kLogin, kPassword), Outcome::kSent, AuthMethod::atLogin, 0},
      {"wrong password: 535", alice, alice, "not-the-password", plain, Outcome::kRejected,
       AuthMethod::atNone, 535},
      {"XOAUTH2 named: not offered", alice, alice, kAuthToken,
       AuthSettingsFor(SaslMechanism::kXOAuth2, CredentialKind::kOAuthToken), Outcome::kNotOffered,
       AuthMethod::atNone, 0},
  };
  for (const InteropCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case makes the stored first message belong to this case alone.
    AuthServer server(c.serverUser, kAuthPassword);
    SmtpClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetHeloName(kHeloName);
    client.Connection().SetReadTimeout(std::chrono::seconds(20));
    client.SetAuthentication(c.settings);
    client.SetUsername(c.clientUser);
    // The XOAUTH2 case passes its password field as the token; every other case sends it as a
    // password.
    if (c.settings.method == AuthMethod::atXOAuth2) {
      client.SetOAuthToken(c.password);
    } else {
      client.SetPassword(c.password);
    }
    RecordingTranscript transcript;
    client.SetTranscriptObserver(&transcript);
    Message message;
    message.From().SetAddress("alice@example.org");
    message.Recipients().Add().SetAddress("bob@example.net");
    message.SetSubject("Hello");
    message.SetBody(LineList{"Hello"});

    std::vector<std::string> seen;
    Outcome outcome = Outcome::kSent;
    // Connect is outside the try, so a failed connection fails the test at once instead of
    // counting as an outcome.
    client.Connect(std::chrono::seconds(20));
    try {
      client.Send(message);
      EXPECT_EQ(client.AuthenticatedWith(), c.used);
    } catch (const AuthenticationError& e) {
      outcome = Outcome::kRejected;
      EXPECT_EQ(e.ReplyCode(), c.code);
      EXPECT_NE(e.Reason().find("rejected the user name or password"), std::string::npos)
          << e.Reason();
      seen = {e.what(), e.Reason()};
    } catch (const AuthNotOffered& e) {
      outcome = Outcome::kNotOffered;
      // The text lists what the server offers, in the order of its EHLO reply.
      EXPECT_STREQ(e.what(), "server does not offer AUTH XOAUTH2 (it offers: LOGIN PLAIN)");
      seen = {e.what()};
    }
    // Disconnects in every case, including after a refusal that leaves the session open.
    client.Disconnect();
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome == Outcome::kSent) {
      // The stored envelope is written by the server, so this shows it really accepted the
      // authentication.
      EXPECT_NE(server.Envelope().find("\"authenticated\": true"), std::string::npos)
          << server.Envelope();
    }
    seen.insert(seen.end(), transcript.commands.begin(), transcript.commands.end());
    seen.insert(seen.end(), transcript.replies.begin(), transcript.replies.end());
    // Adds to the shared secret forms this case's own password, raw, in base64 and as a PLAIN
    // response, so the wrong-password case is covered as well.
    std::vector<std::string> forms = SecretForms(c.clientUser, "127.0.0.1", server.Port());
    forms.insert(forms.end(), {std::string(c.password), Base64(c.password),
                               PlainBase64(c.clientUser, c.password)});
    // Error texts and every transcript command and reply line must hold no secret form.
    for (const std::string& text : seen) EXPECT_EQ(FindSecret(text, forms), "") << text;
  }
}

}  // namespace
}  // namespace quillo
