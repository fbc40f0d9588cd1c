/*
 * Tests the two token stores. The file store writes tokens as JSON with owner-only permissions and
 * refuses a file that others can read or that holds no JSON. The command store runs a shell
 * command, passing "save" as its first argument and the tokens on standard input when saving, and
 * reading the tokens from its standard output when loading. TempDir gives each test a fresh
 * directory that is removed on destruction; Sample builds a full StoredTokens with a quoted access
 * token to test escaping, and Mode reads permission bits. DefaultTokenStorePath is checked against
 * the XDG state-home rules.
 */
#include "oauth/token_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "oauth/oauth_client_error.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillo-oauth-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the directory with owner-only access.
    path_ = ::mkdtemp(pattern.data());
  }
  // Removes the directory with everything the test wrote, even when an assertion has failed.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

StoredTokens Sample(std::string_view refresh) {
  StoredTokens tokens;
  tokens.refreshToken = Secret(refresh);
  tokens.accessToken = Secret("access \"quoted\"");
  // A fixed time point, so the value read back can be compared exactly with Sample("").expiresAt.
  tokens.expiresAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000));
  tokens.scope = "smtp offline_access";
  tokens.tokenEndpoint = "https://id.example/token";
  return tokens;
}

mode_t Mode(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  // Keeps only the nine permission bits so the result can be compared with 0700 or 0600.
  return status.st_mode & 0777;
}

TEST(FileTokenStore, WritesOnlyForTheUserAndReadsBack) {
  TempDir temp;
  // Three missing folders, so Save must create the whole chain before it can write.
  const fs::path path = temp.Path() / "state" / "quillo" / "oauth2" / "work.json";
  auto store = MakeFileTokenStore(path);
  // A missing file loads as nullopt, not as an error.
  EXPECT_EQ(store->Load(), std::nullopt);
  // With umask 0 the default modes would be wide open, so 0700 and 0600 can only come from the
  // store itself.
  const mode_t old = ::umask(0);  // the modes must not come from the umask
  store->Save(Sample("R1"));
  // A second save over an existing file must replace it and keep its mode.
  store->Save(Sample("R2"));
  ::umask(old);
  EXPECT_EQ(Mode(path.parent_path()), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  // Nothing left of the writes but the file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  const std::optional<StoredTokens> loaded = store->Load();
  ASSERT_TRUE(loaded);
  // The second save's refresh token wins.
  EXPECT_EQ(loaded->refreshToken.View(), "R2");
  EXPECT_EQ(loaded->accessToken.View(), "access \"quoted\"");
  EXPECT_EQ(loaded->expiresAt, Sample("").expiresAt);
  EXPECT_EQ(loaded->scope, "smtp offline_access");
  EXPECT_EQ(loaded->tokenEndpoint, "https://id.example/token");
}

TEST(FileTokenStore, LeavesTheModeOfAFolderThatExists) {
  TempDir temp;
  ::chmod(temp.Path().c_str(), 0755);
  MakeFileTokenStore(temp.Path() / "work.json")->Save(Sample("R1"));
  EXPECT_EQ(Mode(temp.Path()), 0755u);
  EXPECT_EQ(Mode(temp.Path() / "work.json"), 0600u);
}

TEST(FileTokenStore, RefusesAFileOthersCanReadOrThatHoldsNoJson) {
  TempDir temp;
  const fs::path path = temp.Path() / "work.json";
  auto store = MakeFileTokenStore(path);
  store->Save(Sample("R1"));
  ::chmod(path.c_str(), 0644);
  EXPECT_THROW(store->Load(), OAuthClientError);
  // The content is replaced with text that is not JSON and the mode is set back to 0600, so only
  // the content can be at fault.
  std::ofstream(path) << "not json";
  ::chmod(path.c_str(), 0600);
  EXPECT_THROW(store->Load(), OAuthClientError);
}

TEST(FileTokenStore, DefaultPathFollowsXdgStateHome) {
  // Keeps the caller's XDG_STATE_HOME so it can be restored at the end; HOME is not restored.
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(DefaultTokenStorePath("work"), fs::path("/state/quillo/oauth2/work.json"));
  ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the basedir rules say
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(DefaultTokenStorePath("w"), fs::path("/home/u/.local/state/quillo/oauth2/w.json"));
  if (saved) {
    ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

TEST(CommandTokenStore, SavesThroughStandardInputAndLoadsFromStandardOutput) {
  TempDir temp;
  const fs::path kept = temp.Path() / "kept.json";
  // A keyring stand-in: "save" keeps standard input, "load" prints it.
  const std::string command = "if [ \"$1\" = save ]; then cat > '" + kept.string() +
                              "'; else cat '" + kept.string() + "' 2>/dev/null || true; fi";
  // The shell script keeps standard input on save and otherwise prints the kept file, printing
  // nothing before the first save. That is why the first Load returns nullopt.
  auto store = MakeCommandTokenStore(command, std::chrono::seconds(30));
  EXPECT_EQ(store->Load(), std::nullopt);
  store->Save(Sample("R9"));
  const std::optional<StoredTokens> loaded = store->Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->refreshToken.View(), "R9");

  // A non-zero exit status makes both Save and Load throw.
  auto failing = MakeCommandTokenStore("exit 3", std::chrono::seconds(30));
  EXPECT_THROW(failing->Save(Sample("R1")), OAuthClientError);
  EXPECT_THROW(failing->Load(), OAuthClientError);
}

}  // namespace
}  // namespace quillo
