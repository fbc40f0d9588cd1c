/*
 * Runs RunOAuthProgram end to end with a JSON request, a token file in a fresh temporary
 * directory, and a FakeHttp that records requests and gives back set answers. Store writes tokens
 * with a chosen remaining lifetime through the file token store. Run fills in the account, store
 * path, client id and secret, and captures standard output and error; Stored reads the file back.
 * The tests check when a stored access token is reused or refreshed, that a rotated refresh token
 * is saved, how server errors become exit codes and one-line advice, and that no secret reaches
 * any output.
 */
#include "oauth/oauth_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "oauth/fake_http.h"
#include "oauth/token_store.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kSecret = "client-secret-value";
constexpr const char* kRefresh = "refresh-token-value";

class OAuthProgram : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer that the
    // non-const data() gives.
    std::string pattern = (fs::temp_directory_path() / "quillo-oauth-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // Each test gets its own token file inside the fresh directory, so no state carries over
    // between tests.
    store_ = dir_ / "work.json";
  }
  // Removes the directory and the token file written during the test.
  void TearDown() override { fs::remove_all(dir_); }

  // Stores tokens whose access token expires in expiresIn.
  void Store(std::chrono::seconds expiresIn) {
    StoredTokens tokens;
    tokens.refreshToken = Secret(kRefresh);
    tokens.accessToken = Secret("old-access-token");
    // A zero or small expiresIn makes the stored access token already due for refresh.
    tokens.expiresAt = std::chrono::system_clock::now() + expiresIn;
    tokens.tokenEndpoint = "https://id.example/token";
    MakeFileTokenStore(store_)->Save(tokens);
  }

  int Run(Json request) {
    request["account"] = "work";
    request["token_store"] = store_.string();
    // client_id defaults to "app" unless the test sets one. The secret is always set to kSecret,
    // so every run has a known secret to search the output for.
    if (!request.contains("client_id")) request["client_id"] = "app";
    request["client_secret"] = kSecret;
    // Clearing both streams makes each check see only the output of the latest run.
    out_.str("");
    err_.str("");
    // Passing the fake keeps the program off the network and lets the test inspect http_.seen.
    return RunOAuthProgram(request.dump(), out_, err_, &http_);
  }

  // Opens a new store on each call, so it reads what the last run saved to the file.
  std::optional<StoredTokens> Stored() { return MakeFileTokenStore(store_)->Load(); }

  fs::path dir_;
  fs::path store_;
  test::FakeHttp http_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(OAuthProgram, UsesAStoredTokenUntilFiveMinutesBeforeItsEndThenRefreshes) {
  // Six minutes left is outside the five-minute margin, so the stored token is printed and no
  // request is made.
  Store(std::chrono::minutes(6));
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out_.str(), "old-access-token\n");
  EXPECT_TRUE(http_.seen.empty());

  // Four minutes left falls inside the margin, so one refresh goes to the endpoint that was saved
  // with the tokens.
  Store(std::chrono::minutes(4));
  http_.Answer(200, R"({"access_token":"new-access","refresh_token":"rotated","expires_in":3600})");
  EXPECT_EQ(Run({}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "new-access\n");
  ASSERT_EQ(http_.seen.size(), 1u);
  EXPECT_EQ(http_.seen[0].url, "https://id.example/token");
  // The rotated refresh token replaces the old one; the next run uses it.
  EXPECT_EQ(Stored()->refreshToken.View(), "rotated");
  EXPECT_EQ(Stored()->accessToken.View(), "new-access");
}

TEST_F(OAuthProgram, ARefusedTokenIsRefreshedEvenBeforeItsEndAndAnUnrotatedRefreshTokenKept) {
  // "refused": true forces a refresh although an hour remains. The answer has no refresh_token, so
  // the stored one must be kept.
  Store(std::chrono::hours(1));
  http_.Answer(200, R"({"access_token":"new-access","expires_in":3600})");
  EXPECT_EQ(Run({{"refused", true}}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "new-access\n");
  EXPECT_EQ(Stored()->refreshToken.View(), kRefresh);
}

TEST_F(OAuthProgram, FailuresSayWhatToDoAndNeverShowASecret) {
  struct Case {
    const char* answer;
    int exitCode;
    const char* advice;
  };
  // Each server answer is paired with the exit code and a piece of the advice expected. The AADSTS
  // codes pick specific advice. A description that repeats a stored secret must show <secret> in
  // its place. A cut-off JSON body and an empty answer fall back to general failure advice.
  const Case cases[] = {
      {R"({"error":"invalid_grant","error_description":"refresh token revoked"})",
       kOAuthExitLoginNeeded, "Log in to account \"work\" again."},
      {R"({"error":"invalid_grant","error_description":"AADSTS65001: no consent"})",
       kOAuthExitLoginNeeded, "an administrator must grant"},
      {R"({"error":"unauthorized_client","error_description":"AADSTS700016: app not found"})",
       kOAuthExitFailure, "check oauth2_client_id"},
      {R"({"error":"invalid_grant","error_description":"AADSTS50076: use MFA"})",
       kOAuthExitLoginNeeded, "device flow"},
      {R"({"error":"invalid_grant","error_description":"refresh-token-value was revoked"})",
       kOAuthExitLoginNeeded, "<secret> was revoked"},
      {R"({"error":"invalid_client","error_description":"client-secret-value is wrong"})",
       kOAuthExitFailure, "<secret> is wrong"},
      {R"({"access_token":)", kOAuthExitFailure, "without the JSON expected"},
      {"", kOAuthExitFailure, "Check the network"},  // a time-out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A lifetime of zero makes the token due, so every case reaches the fake server.
    Store(std::chrono::seconds(0));
    if (c.answer[0] == '\0') {
      // An empty answer string is played as status 0 with no body, which is the case marked as a
      // time-out.
      http_.Answer(0, "");
    } else {
      http_.Answer(400, c.answer);
    }
    EXPECT_EQ(Run({}), c.exitCode);
    EXPECT_EQ(out_.str(), "");
    const std::string said = err_.str();
    EXPECT_NE(said.find(c.advice), std::string::npos) << said;
    // Exactly one newline: the whole failure is reported as one line on standard error.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // None of the client secret, the refresh token or the stored access token may appear in the
    // message.
    for (const char* secret : {kSecret, kRefresh, "old-access-token"}) {
      EXPECT_EQ(said.find(secret), std::string::npos) << said;
    }
  }
}

TEST_F(OAuthProgram, AMicrosoftTokenForAnotherApiIsRefusedWithTheScopeToSet) {
  Store(std::chrono::seconds(0));
  // The refreshed token's scope names a different API, so the run must fail and name the SMTP
  // scope to configure.
  http_.Answer(200, R"({"access_token":"graph","expires_in":3600,
                        "scope":"https://graph.microsoft.com/Mail.Send"})");
  EXPECT_EQ(Run({{"provider", "microsoft"}, {"token_endpoint", "https://id.example/token"}}),
            kOAuthExitFailure);
  EXPECT_NE(err_.str().find("https://outlook.office.com/SMTP.Send"), std::string::npos);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(OAuthProgram, WithoutALoginOrWithABadRequestNothingIsAsked) {
  // No token file exists yet, so the program asks for a new login without making any request.
  EXPECT_EQ(Run({}), kOAuthExitLoginNeeded);
  EXPECT_NE(err_.str().find("Log in to account \"work\" again."), std::string::npos);
  // The program refuses, as bad requests, text that is not JSON, an account name containing a path
  // step, an unknown action and scopes of the wrong type.
  for (const char* request :
       {"not json", R"({"account":"../x"})", R"({"account":"w","action":"steal"})",
        R"({"account":"w","scopes":7})"}) {
    std::ostringstream out, err;
    EXPECT_EQ(RunOAuthProgram(request, out, err, &http_), kOAuthExitBadRequest) << request;
  }
  // None of these requests, and no run without stored tokens, reached the HTTP client.
  EXPECT_TRUE(http_.seen.empty());
}

TEST_F(OAuthProgram, StatusShowsExpiryScopesAndEndpointButNoToken) {
  Store(std::chrono::hours(1));
  // The status action prints expiry, scopes and endpoint from the stored tokens, but neither
  // token.
  EXPECT_EQ(Run({{"action", "status"}}), 0);
  const std::string shown = out_.str();
  EXPECT_NE(shown.find("access token expires: "), std::string::npos);
  EXPECT_NE(shown.find("token endpoint: https://id.example/token"), std::string::npos);
  EXPECT_EQ(shown.find(kRefresh), std::string::npos);
  EXPECT_EQ(shown.find("old-access-token"), std::string::npos);
}

}  // namespace
}  // namespace quillo
