/*
 * Tests the OAuth flows with a scripted FakeHttp and a fake clock: device-code polling and how it
 * ends, starting a device authorization, endpoint discovery and built-in provider endpoints,
 * checking the state in an authorization-code answer, PKCE, and a loopback listener fed by a real
 * socket acting as the browser. FakeHttp keeps every request, so the tests also check the URLs and
 * bodies sent and how many there were.
 */
#include "oauth/flows.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "oauth/client_assertion.h"
#include "oauth/fake_http.h"

namespace quillo {
namespace {

using Kind = OAuthClientError::Kind;
using std::chrono::seconds;

// Time passes only when the poll loop sleeps; every sleep is kept.
class FakePollClock : public PollClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  // Sleeping moves the clock forward at once and records the duration, so polling runs without
  // real waits and its intervals can be compared.
  void Sleep(seconds duration) override {
    sleeps.push_back(duration);
    now_ += duration;
  }
  std::vector<seconds> sleeps;

 private:
  std::chrono::steady_clock::time_point now_{};
};

// Fixed codes and URI; only the poll interval and the code's lifetime vary between tests.
DeviceAuthorization Device(seconds interval, seconds expiresIn) {
  DeviceAuthorization device;
  device.deviceCode = Secret("DC");
  device.userCode = "ABCD-EFGH";
  device.verificationUri = "https://login.example/device";
  device.interval = interval;
  device.expiresIn = expiresIn;
  return device;
}

TEST(DeviceFlow, PollsAtTheIntervalAndWaitsFiveSecondsLongerAfterSlowDown) {
  test::FakeHttp http;
  http.Answer(400, R"({"error":"authorization_pending"})");
  http.Answer(400, R"({"error":"slow_down"})");
  http.Answer(400, R"({"error":"authorization_pending"})");
  http.Answer(400, R"({"error":"slow_down"})");
  http.Answer(200, R"({"access_token":"AT","refresh_token":"RT"})");
  TokenClient tokens(http, "https://login.example/token", "app", {});
  FakePollClock clock;
  const TokenResponse token = PollDeviceToken(tokens, Device(seconds(2), seconds(900)), clock);
  EXPECT_EQ(token.refreshToken.View(), "RT");
  EXPECT_EQ(clock.sleeps,
            (std::vector<seconds>{seconds(2), seconds(2), seconds(7), seconds(7), seconds(12)}));
  // The poll sends the device code in its form body.
  EXPECT_NE(http.seen[0].body.find("device_code=DC"), std::string::npos);
}

TEST(DeviceFlow, EndsWithTheUsersNoOrTheCodesExpiry) {
  struct Case {
    const char* answer;  // repeated until the flow ends
    seconds expiresIn;
    Kind kind;
    std::size_t requests;
  };
  const Case cases[] = {
      {R"({"error":"access_denied"})", seconds(900), Kind::kAccessDenied, 1},
      {R"({"error":"expired_token"})", seconds(900), Kind::kExpiredDeviceCode, 1},
      {R"({"error":"invalid_client"})", seconds(900), Kind::kServerRefused, 1},
      // Pending until the code's own lifetime passes: no request after it.
      {R"({"error":"authorization_pending"})", seconds(20), Kind::kExpiredDeviceCode, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    test::FakeHttp http;
    // Ten copies of the answer, more than any case needs.
    for (int i = 0; i < 10; ++i) http.Answer(400, c.answer);
    TokenClient tokens(http, "https://login.example/token", "app", {});
    FakePollClock clock;
    try {
      PollDeviceToken(tokens, Device(seconds(5), c.expiresIn), clock);
      ADD_FAILURE() << "no error";
    } catch (const OAuthClientError& error) {
      EXPECT_EQ(error.ErrorKind(), c.kind);
    }
    EXPECT_EQ(http.seen.size(), c.requests);
  }
}

TEST(DeviceFlow, StartReadsTheUserCodeAndRefusesAnAnswerWithoutOne) {
  test::FakeHttp http;
  // The answer uses verification_url and an interval of 0; the result is expected to fill
  // verificationUri and raise the interval to 1 s.
  http.Answer(200, R"({"device_code":"DC","user_code":"UC","verification_url":"https://g/device",
                       "interval":0,"expires_in":1800})");
  const DeviceAuthorization device =
      StartDeviceAuthorization(http, "https://login.example/device", "app", {"a", "b"});
  EXPECT_EQ(device.userCode, "UC");
  EXPECT_EQ(device.verificationUri, "https://g/device");
  EXPECT_EQ(device.interval, seconds(1));  // never a busy loop
  EXPECT_EQ(device.expiresIn, seconds(1800));
  // Scopes are joined with a space, sent percent-encoded as %20.
  EXPECT_EQ(http.seen[0].body, "client_id=app&scope=a%20b");

  // An answer without device_code must be refused.
  http.Answer(200, R"({"user_code":"UC"})");
  EXPECT_THROW(StartDeviceAuthorization(http, "https://login.example/device", "app", {}),
               OAuthClientError);
}

TEST(Discovery, FillsOnlyTheEndpointsNotGivenAndRefusesPlainHttpElsewhere) {
  OAuthSettings settings;
  settings.issuer = "https://id.example/tenant/";
  settings.endpoints.device = "https://id.example/my-device";
  test::FakeHttp http;
  http.Answer(200, R"({"token_endpoint":"https://id.example/token",
                       "device_authorization_endpoint":"https://id.example/device",
                       "authorization_endpoint":"https://id.example/auth"})");
  const OAuthEndpoints endpoints = ResolveEndpoints(http, settings);
  // The discovery path is added after the issuer's trailing slash without doubling it.
  EXPECT_EQ(http.seen[0].url, "https://id.example/tenant/.well-known/openid-configuration");
  EXPECT_EQ(endpoints.token, "https://id.example/token");
  // The device endpoint given in the settings wins over the discovered one.
  EXPECT_EQ(endpoints.device, "https://id.example/my-device");
  EXPECT_EQ(endpoints.authorize, "https://id.example/auth");

  // A discovered token endpoint over plain http is refused as insecure.
  http.Answer(200, R"({"token_endpoint":"http://id.example/token"})");
  try {
    ResolveEndpoints(http, settings);
    FAIL() << "accepted";
  } catch (const OAuthClientError& error) {
    EXPECT_EQ(error.ErrorKind(), Kind::kInsecureEndpoint);
  }
  // A document with no token endpoint must be refused.
  http.Answer(200, R"({"issuer":"x"})");
  EXPECT_THROW(ResolveEndpoints(http, settings), OAuthClientError);
}

TEST(Discovery, KnownProvidersNeedNoRequestAndAppOnlyMicrosoftNeedsATenant) {
  OAuthSettings settings;
  settings.provider = OAuthProvider::kMicrosoft;
  test::FakeHttp http;
  EXPECT_EQ(ResolveEndpoints(http, settings).device,
            "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
  // Built-in Microsoft endpoints are used without any HTTP request.
  EXPECT_TRUE(http.seen.empty());
  EXPECT_EQ(EffectiveScopes(settings),
            (std::vector<std::string>{"https://outlook.office.com/SMTP.Send", "offline_access"}));

  settings.flow = OAuthFlow::kClientCredentials;
  // App-only Microsoft needs a tenant; once set, it goes into the token path and the scope becomes
  // .default.
  EXPECT_THROW(KnownEndpoints(settings), OAuthClientError);
  settings.tenant = "contoso.onmicrosoft.com";
  EXPECT_EQ(KnownEndpoints(settings).token,
            "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
  EXPECT_EQ(EffectiveScopes(settings),
            (std::vector<std::string>{"https://outlook.office365.com/.default"}));

  settings = {};
  settings.provider = OAuthProvider::kGoogle;
  // Google with no flow set defaults to the authorization-code flow.
  EXPECT_EQ(EffectiveFlow(settings), OAuthFlow::kAuthorizationCode);
}

TEST(AuthorizationCode, TheAnswerMustCarryOurState) {
  struct Case {
    const char* query;
    std::optional<Kind> kind;  // none: the code "c0de" is given
  };
  // The state must match S1 before anything else counts: a wrong state beats an error, an error
  // with the right state gives kAccessDenied, and the right state with no code gives
  // kMalformedResponse. Parameter order and an extra iss do not matter.
  const Case cases[] = {
      {"code=c0de&state=S1", std::nullopt},
      {"state=S1&code=c0de&iss=x", std::nullopt},
      {"code=c0de&state=S2", Kind::kStateMismatch},
      {"code=c0de", Kind::kStateMismatch},
      {"error=access_denied&state=S2", Kind::kStateMismatch},
      {"error=access_denied&error_description=no+thanks&state=S1", Kind::kAccessDenied},
      {"state=S1", Kind::kMalformedResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      EXPECT_EQ(CodeFromAnswer(c.query, "S1"), "c0de");
      EXPECT_EQ(c.kind, std::nullopt);
    } catch (const OAuthClientError& error) {
      EXPECT_EQ(error.ErrorKind(), c.kind);
    }
  }
}

TEST(AuthorizationCode, TheRequestCarriesAnS256ChallengeOfItsVerifier) {
  const AuthorizationRequest request = MakeAuthorizationRequest(
      "https://id.example/auth", "app", "http://127.0.0.1:5/", {"smtp", "offline_access"});
  // The verifier is at least 43 characters; the URL carries its challenge but never the verifier
  // itself.
  EXPECT_GE(request.verifier.Size(), 43u);
  EXPECT_NE(request.url.find("code_challenge_method=S256"), std::string::npos);
  EXPECT_NE(request.url.find("state=" + request.state), std::string::npos);
  EXPECT_NE(request.url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2F"), std::string::npos);
  EXPECT_EQ(request.url.find(std::string(request.verifier.View())), std::string::npos);
  // Made with Python's hashlib and base64, not with our own code.
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mJ92K1VbcTzJ3AC6Q0PhZp7Tl9wY1Q"),
            "wIu6jAwNTGL6SlbLq8nmKbJeZHSzjLjS8YP2YslQEiQ");
}

int ConnectTo(const std::string& redirect) {
  const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(LoopbackListener, AnswersOneRequestPastIdleConnectionsAndListensNoMore) {
  LoopbackListener listener = LoopbackListener::Open();
  const std::string redirect = listener.RedirectUri();
  ASSERT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
  std::string page;
  std::thread browser([&] {
    // A connection opened ahead that never sends, as browsers do.
    const int idle = ConnectTo(redirect);
    // An ASSERT here only returns from the lambda, not from the test.
    ASSERT_GE(idle, 0);
    const int fd = ConnectTo(redirect);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /?code=a%2Bb&state=S HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) page.append(buffer, got);
    ::close(fd);
    // Closed unanswered once the request is in.
    EXPECT_EQ(::read(idle, buffer, sizeof buffer), 0);
    ::close(idle);
  });
  // The listener must skip the idle connection and return the query of the real request, still
  // percent-encoded.
  EXPECT_EQ(listener.AcceptOne(std::chrono::seconds(30)), "code=a%2Bb&state=S");
  browser.join();
  // The browser gets a 200 page back.
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // After one answer the listener no longer accepts connections on its port.
  EXPECT_EQ(ConnectTo(redirect), -1);
}

}  // namespace
}  // namespace quillo
