/*
 * Tests finding the OAuth helper from the program's own path, running it with a request on
 * standard input either to get a token or to run in the foreground, turning its exit status and
 * its standard-error line into an error, and building the request text from an account's oauth2
 * settings. A fixture gives each test a fresh temporary folder and writes small shell scripts into
 * it with chosen permission bits, so a test sees only the files it made. FindOAuthHelper yields a
 * path, which TokenFromOAuthHelper or RunOAuthHelper then runs.
 */
#include "app/oauth_helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "util/errors.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, made in SetUp and removed with everything in it in TearDown.
class OAuthHelper : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillo-helper-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the writable buffer with a unique suffix and creates
    // that folder.
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The default mode 0755 makes a script runnable; 0644 gives a file that exists but cannot be
  // run.
  fs::path Write(const fs::path& relative, const std::string& text, mode_t mode = 0755) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written before
    // chmod runs.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  fs::path dir_;
};

// The search order is bin/quillo-oauth beside the program, then lib/quillo/quillo-oauth; a file
// that is not executable is skipped. With bin at 0644 and lib at 0755 the lib one is found, and
// with nothing runnable the result is nullopt.
TEST_F(OAuthHelper, FoundBesideTheProgramElseInItsLibFolder) {
  struct Case {
    std::vector<std::pair<const char*, mode_t>> files;
    const char* found;  // relative to the folder; empty: none
  };
  const Case cases[] = {
      {{{"bin/quillo-oauth", 0755}}, "bin/quillo-oauth"},
      {{{"lib/quillo/quillo-oauth", 0755}}, "lib/quillo/quillo-oauth"},
      {{{"bin/quillo-oauth", 0755}, {"lib/quillo/quillo-oauth", 0755}}, "bin/quillo-oauth"},
      {{{"bin/quillo-oauth", 0644}, {"lib/quillo/quillo-oauth", 0755}}, "lib/quillo/quillo-oauth"},
      {{{"bin/quillo-oauth", 0644}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Both folders are cleared each round so an earlier case's files cannot decide a later one.
    fs::remove_all(dir_ / "bin");
    fs::remove_all(dir_ / "lib");
    // Beside it in the build tree; installed, quillo is in bin/ and the
    // helper in lib/quillo/.
    const fs::path self = Write("bin/quillo", "");
    for (const auto& [file, mode] : c.files) Write(file, "", mode);
    const std::optional<std::string> found = FindOAuthHelper(self.string());
    SCOPED_TRACE(c.found);
    // An empty expected path means no helper may be found.
    if (c.found[0] == '\0') {
      EXPECT_EQ(found, std::nullopt);
    } else {
      ASSERT_TRUE(found);
      // The result must equal the canonical path exactly, so links and relative parts in the
      // folder must already be resolved.
      EXPECT_EQ(fs::path(*found), fs::canonical(dir_ / c.found));
    }
  }
}

// The script prints $# and the first request line, upper-cased, so the request
// {"client_secret":"s"} comes back as 0 {"CLIENT_SECRET":"S"}; the 0 proves no arguments, and the
// missing newline shows the token's line end is dropped.
TEST_F(OAuthHelper, TheRequestGoesOnStandardInputAndNeverOnTheArgumentList) {
  // Prints its argument count and the request's first line, upper-cased.
  const fs::path helper =
      Write("quillo-oauth", "#!/bin/sh\nread -r line\necho \"$# $line\" | tr a-z A-Z\n");
  const Secret token = TokenFromOAuthHelper(helper.string(), Secret("{\"client_secret\":\"s\"}\n"),
                                            std::chrono::seconds(30), nullptr);
  EXPECT_EQ(token.View(), "0 {\"CLIENT_SECRET\":\"S\"}");

  const fs::path kept = dir_ / "kept";
  // This script copies its input to kept and exits with its argument count, so a return of 0 and
  // an exact copy of the request show that the foreground run also passes it only on standard
  // input.
  const fs::path foreground =
      Write("login", "#!/bin/sh\ncat > '" + kept.string() + "'\nexit \"$#\"\n");
  EXPECT_EQ(RunOAuthHelper(foreground.string(), Secret("{\"action\":\"login\"}")), 0);
  std::ifstream in(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"action\":\"login\"}");
}

// The helper's exit status says what failed; its line on standard error,
// kept from the terminal, says why.
TEST_F(OAuthHelper, ALoginToDoIsTheHelpersExitStatusAndItsReasonIsKept) {
  const fs::path helper = Write(
      "quillo-oauth",
      "#!/bin/sh\ncat >/dev/null\necho 'quillo-oauth: Log in again.' >&2\necho more >&2\nexit 3\n");
  // said starts as "stale" to prove it is overwritten; only the first of the two error lines is
  // kept.
  std::string said = "stale";
  try {
    TokenFromOAuthHelper(helper.string(), Secret("{}"), std::chrono::seconds(30), &said);
    FAIL() << "no error";
  } catch (const SecretCommandError& error) {
    EXPECT_EQ(error.ErrorCause(), SecretCommandError::Cause::kExited);
    EXPECT_EQ(error.Number(), kOAuthHelperLoginNeeded);
  }
  EXPECT_EQ(said, "quillo-oauth: Log in again.");
  EXPECT_EQ(RunOAuthHelper(helper.string(), Secret("{}")), kOAuthHelperLoginNeeded);
  // A helper that does not exist yields 127 instead of throwing.
  EXPECT_EQ(RunOAuthHelper((dir_ / "missing").string(), Secret("{}")), 127);
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// The request carries the account's oauth2_* keys under quillo-oauth's names
// and the client secret the account's command prints, never the command; a
// status runs no command.
TEST(OAuthRequest, TheAccountsKeysAndTheSecretItsCommandPrints) {
  AccountSettings settings;
  const auto set = [&settings](const char* key, const char* value) {
    // Each oauth2 key maps to a Setting holding the value and an empty second field.
    settings.oauth2.insert_or_assign(key, Setting<std::string>{value, {}});
  };
  set("provider", "custom");
  set("client_id", "cid");
  set("scopes", "a b");
  set("token_endpoint", "http://127.0.0.1:9/token");
  set("client_secret_command", "printf 'app s3cret'");
  // A token request, with refused set and a 7-second limit, must carry the secret the command
  // printed, "app s3cret", never the command text.
  const std::string token(
      OAuthRequestOf(settings, "work", OAuthAction::kToken, true, std::chrono::seconds(7)).View());
  for (const char* part :
       {"\"action\":\"token\"", "\"account\":\"work\"", "\"client_id\":\"cid\"",
        "\"scopes\":\"a b\"", "\"token_endpoint\":\"http://127.0.0.1:9/token\"",
        "\"client_secret\":\"app s3cret\"", "\"refused\":true", "\"time_limit\":7"}) {
    EXPECT_NE(token.find(part), std::string::npos) << part << " in " << token;
  }
  EXPECT_EQ(token.find("printf"), std::string::npos);

  set("client_secret_command", "exit 5");
  const std::string status(
      OAuthRequestOf(settings, "", OAuthAction::kStatus, false, std::nullopt).View());
  EXPECT_NE(status.find("\"action\":\"status\""), std::string::npos);
  // An empty account name is sent as "default".
  EXPECT_NE(status.find("\"account\":\"default\""), std::string::npos);
  EXPECT_EQ(status.find("client_secret"), std::string::npos);
  EXPECT_EQ(status.find("refused"), std::string::npos);
  EXPECT_THROW(OAuthRequestOf(settings, "w", OAuthAction::kLogin, false, std::nullopt),
               SecretCommandError);
}

}  // namespace
}  // namespace quillo
