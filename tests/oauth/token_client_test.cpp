/*
 * Tests TokenClient, which posts grant forms to a token endpoint through an HTTP client and turns
 * the JSON answer into a TokenResponse or an OAuthClientError. FixedNow pins the clock so expiry
 * times can be compared exactly. Error answers are checked for their kind, the server's error code
 * and the AADSTS-style code. Success answers are checked for the exact form body sent, the fields
 * read back, and the defaults used when lifetime or refresh token is missing.
 */
#include "oauth/token_client.h"

#include <gtest/gtest.h>

#include "oauth/fake_http.h"

namespace quillo {
namespace {

using Kind = OAuthClientError::Kind;
// A fixed instant 1,800,000,000 seconds after the epoch; every expiresAt below is an exact offset
// from it.
const auto kNow = WallClock::time_point(std::chrono::seconds(1'800'000'000));
WallClock::time_point FixedNow() {
  return kNow;
}

TEST(TokenClient, ErrorAnswersBecomeKindsWithTheServersCodes) {
  struct Case {
    long status;
    const char* body;
    Kind kind;
    const char* serverError;
    const char* azureCode;
  };
  // The kind follows the "error" field whatever the HTTP status, so a 200 carrying an error is
  // still refused. The Azure code comes from an AADSTS prefix in the description or from
  // error_codes. Non-JSON bodies, a non-string error, cut-off JSON, a missing or empty
  // access_token and a non-numeric expires_in all count as malformed, with both codes empty.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"grant request is invalid"})",
       Kind::kInvalidGrant, "invalid_grant", ""},
      {400,
       R"({"error":"invalid_grant","error_description":"AADSTS65001: The user or administrator has not consented.\r\nTrace ID: 1"})",
       Kind::kInvalidGrant, "invalid_grant", "65001"},
      {400, R"({"error":"unauthorized_client","error_codes":[700016]})", Kind::kServerRefused,
       "unauthorized_client", "700016"},
      {400, R"({"error":"access_denied"})", Kind::kAccessDenied, "access_denied", ""},
      {400, R"({"error":"expired_token"})", Kind::kExpiredDeviceCode, "expired_token", ""},
      {400, R"({"error":"authorization_pending"})", Kind::kAuthorizationPending,
       "authorization_pending", ""},
      {400, R"({"error":"slow_down"})", Kind::kSlowDown, "slow_down", ""},
      {401, R"({"error":"invalid_client"})", Kind::kServerRefused, "invalid_client", ""},
      {200, R"({"error":"invalid_scope"})", Kind::kServerRefused, "invalid_scope", ""},
      {500, "<html>busy</html>", Kind::kMalformedResponse, "", ""},
      {400, R"({"error": 7})", Kind::kMalformedResponse, "", ""},
      {200, R"({"access_token": )", Kind::kMalformedResponse, "", ""},
      {200, R"({"token_type":"Bearer"})", Kind::kMalformedResponse, "", ""},
      {200, R"({"access_token":""})", Kind::kMalformedResponse, "", ""},
      {200, R"({"access_token":"t","expires_in":"soon"})", Kind::kMalformedResponse, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    test::FakeHttp http;
    http.Answer(c.status, c.body);
    // The empty options give no client secret; FixedNow is injected so the client never reads the
    // real clock.
    TokenClient client(http, "https://login.example/token", "app", {}, FixedNow);
    try {
      client.Refresh("refresh-value", {});
      ADD_FAILURE() << "no error";
    } catch (const OAuthClientError& error) {
      EXPECT_EQ(error.ErrorKind(), c.kind);
      EXPECT_EQ(error.ServerError(), c.serverError);
      EXPECT_EQ(error.AzureCode(), c.azureCode);
      // The server's description is kept to one line.
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
  }
}

TEST(TokenClient, RefreshSendsTheGrantAndTheSecretAndReadsTheAnswer) {
  test::FakeHttp http;
  // expires_in arrives as the string "3599" and is still read as a number, unlike "soon" in the
  // error table.
  http.Answer(200,
              R"({"access_token":"AT","refresh_token":"RT2","expires_in":"3599","scope":"smtp"})");
  TokenClient client(http, "https://login.example/token", "app id", {Secret("se&cret"), "", ""},
                     FixedNow);
  const TokenResponse token = client.Refresh("RT1", {"smtp", "offline_access"});
  ASSERT_EQ(http.seen.size(), 1u);
  EXPECT_EQ(http.seen[0].url, "https://login.example/token");
  // Grant fields come first, then scopes joined by a space escaped as %20, then client_id and
  // client_secret, each form-escaped: the space in "app id" becomes %20 and the & in the secret
  // becomes %26.
  EXPECT_EQ(http.seen[0].body,
            "grant_type=refresh_token&refresh_token=RT1&scope=smtp%20offline_access&client_id="
            "app%20id&client_secret=se%26cret");
  EXPECT_EQ(token.accessToken.View(), "AT");
  EXPECT_EQ(token.refreshToken.View(), "RT2");
  // 3599 seconds after kNow, taken from the injected clock and not the system clock.
  EXPECT_EQ(token.expiresAt, kNow + std::chrono::seconds(3599));
  EXPECT_EQ(token.scope, "smtp");
}

TEST(TokenClient, AnAnswerWithoutLifetimeOrRefreshTokenKeepsAnHourAndNoRefreshToken) {
  test::FakeHttp http;
  http.Answer(200, R"({"access_token":"AT"})");
  TokenClient client(http, "https://login.example/token", "app", {}, FixedNow);
  // With no expires_in the lifetime defaults to one hour, and no refresh token is reported. With
  // no secret configured the body ends at client_id, and the scope URL's ':' and '/' are escaped.
  const TokenResponse token = client.ClientCredentials({"https://outlook.office365.com/.default"});
  EXPECT_TRUE(token.refreshToken.Empty());
  EXPECT_EQ(token.expiresAt, kNow + std::chrono::hours(1));
  EXPECT_EQ(http.seen[0].body,
            "grant_type=client_credentials&scope=https%3A%2F%2Foutlook.office365.com%2F.default&"
            "client_id=app");
}

}  // namespace
}  // namespace quillo
