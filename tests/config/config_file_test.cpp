// Reading the accounts file into settings: the forms a key may take, and how
// an account's settings go over [defaults] and a profile.
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quillo {
namespace {

// The settings of the account chosen from a file holding text.
SelectedAccount Select(const std::string& text, std::optional<std::string_view> name) {
  char path[] = "/tmp/quillo-config-test-XXXXXX";
  // mkstemp creates the file and returns a descriptor. Only the name is needed, so the descriptor
  // is closed and the text written through ofstream.
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  std::ofstream(path) << text;
  try {
    // No address is given, so the account is chosen only by name.
    SelectedAccount selected = SelectAccount(ReadConfigFile(path), name, std::nullopt);
    unlink(path);
    return selected;
  } catch (...) {
    unlink(path);
    throw;
  }
}

// An inline table becomes "Name: value" lines in the table's order. Each string of an array must
// already hold a colon. A plain string is refused.
TEST(ConfigFile, HeadersAsATableOrAsLines) {
  EXPECT_EQ(Select("[account.a]\nheaders = { X-One = \"1\", X-Two = \"2 2\" }\n", "a")
                .settings.headers->value,
            (std::vector<std::string>{"X-One: 1", "X-Two: 2 2"}));
  EXPECT_EQ(Select("[account.a]\nheaders = [\"X-One: 1\"]\n", "a").settings.headers->value,
            std::vector<std::string>{"X-One: 1"});
  EXPECT_THROW(Select("[account.a]\nheaders = [\"X-One 1\"]\n", "a"), ConfigError);
  EXPECT_THROW(Select("[account.a]\nheaders = \"X-One: 1\"\n", "a"), ConfigError);
}

// An account's secret replaces the one of [defaults] whatever their kinds;
// two in one table are refused.
TEST(ConfigFile, AnAccountsSecretReplacesTheDefaults) {
  const SelectedAccount selected = Select(
      "[defaults]\npassword_file = \"/p\"\n[account.a]\noauth2_token_command = \"t\"\n", "a");
  ASSERT_TRUE(selected.settings.secret);
  EXPECT_EQ(selected.settings.secret->kind, SecretKind::kOAuth2TokenCommand);
  EXPECT_EQ(selected.settings.secret->origin.line, 4u);
  // An account with no secret of its own keeps the password_file of [defaults].
  EXPECT_EQ(Select("[defaults]\npassword_file = \"/p\"\n[account.a]\nhost = \"h\"\n", "a")
                .settings.secret->kind,
            SecretKind::kPasswordFile);
}

// The oauth2_* keys: scopes as an array or a string, each key over the
// weaker one alone, and an OAuth login standing for a secret source.
TEST(ConfigFile, OAuth2Keys) {
  const SelectedAccount selected = Select(
      "[defaults]\npassword_file = \"/p\"\noauth2_tenant = \"t0\"\noauth2_client_id = \"c0\"\n"
      "[account.a]\noauth2_provider = \"microsoft\"\noauth2_client_id = \"c1\"\n"
      "oauth2_scopes = [\"s1\", \"offline_access\"]\n",
      "a");
  const auto& oauth2 = selected.settings.oauth2;
  EXPECT_TRUE(selected.settings.UsesOAuth2Login());
  // The account's OAuth login replaces the password_file of [defaults], so no secret is left.
  EXPECT_FALSE(selected.settings.secret);
  EXPECT_EQ(oauth2.at("client_id").value, "c1");
  EXPECT_EQ(oauth2.at("tenant").value, "t0");
  EXPECT_EQ(oauth2.at("scopes").value, "s1 offline_access");
  EXPECT_EQ(oauth2.at("scopes").origin.line, 8u);
  EXPECT_EQ(Select("[account.a]\noauth2_provider = \"google\"\noauth2_client_id = \"c\"\n"
                   "oauth2_scopes = \"x y\"\n",
                   "a")
                .settings.oauth2.at("scopes")
                .value,
            "x y");
  // A secret of the account replaces the login of [defaults].
  const SelectedAccount password = Select(
      "[defaults]\noauth2_provider = \"google\"\noauth2_client_id = \"c\"\n"
      "[account.a]\npassword_command = \"p\"\n",
      "a");
  EXPECT_FALSE(password.settings.UsesOAuth2Login());
  EXPECT_TRUE(password.settings.secret);

  struct Refusal {
    std::string text;
    std::string says;
  };
  const Refusal refusals[] = {
      {"oauth2_provider = \"yahoo\"\noauth2_client_id = \"c\"", "\"yahoo\" is not microsoft"},
      {"oauth2_provider = \"google\"", "needs oauth2_client_id"},
      {"oauth2_provider = \"custom\"\noauth2_client_id = \"c\"", "needs oauth2_issuer"},
      {"oauth2_provider = \"google\"\noauth2_client_id = \"c\"\noauth2_flow = \"implicit\"",
       "\"implicit\" is not device"},
      {"oauth2_provider = \"google\"\noauth2_client_id = \"c\"\npassword_command = \"p\"",
       "password_command (line 4)"},
      {"oauth2_provider = \"google\"\noauth2_client_id = \"c\"\noauth2_scopes = [1]",
       "is an integer"},
      {"oauth2_provider = \"google\"\noauth2_client_id = \"c\"\noauth2_secret = \"s\"",
       "unknown key"},
  };
  for (const Refusal& refusal : refusals) {
    try {
      Select("[account.a]\n" + refusal.text + "\n", "a");
      // Reached only when no ConfigError was thrown. Each refusal is judged by a part of its
      // message.
      ADD_FAILURE() << refusal.text;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(refusal.says), std::string::npos)
          << refusal.text << ": " << e.what();
    }
  }
  // A custom provider needs no oauth2_issuer when oauth2_token_endpoint is given.
  EXPECT_NO_THROW(
      Select("[account.a]\noauth2_provider = \"custom\"\noauth2_client_id = \"c\"\n"
             "oauth2_token_endpoint = \"http://127.0.0.1:1/token\"\n",
             "a"));
}

// An account overrides every profile value, limits included; the rest
// stays the profile's.
TEST(ConfigFile, AnAccountOverridesItsProfile) {
  const SelectedAccount selected = Select(
      "[account.a]\nprovider = \"microsoft365\"\nport = 25\ntls = \"none\"\n"
      "max_connections = 1\nauth = \"login\"\n",
      "a");
  const AccountSettings& s = selected.settings;
  // The host and the 500-recipient limit come from the microsoft365 profile. Port, tls, auth and
  // max_connections come from the account.
  EXPECT_EQ(s.host->value, "smtp.office365.com");
  EXPECT_EQ(s.port->value, 25);
  EXPECT_EQ(s.tls->value, TlsChoice::kNone);
  EXPECT_EQ(s.auth->value, std::vector<std::string>{"login"});
  EXPECT_EQ(*s.Limits().connections, 1u);
  EXPECT_EQ(*s.Limits().recipients, 500u);
}

TEST(ConfigFile, KeysOfTheQueueAndTheSendmailFrontEnd) {
  const SelectedAccount selected = Select(
      "[defaults]\nqueue = \"/var/q\"\n[account.a]\naliases = \"/etc/aliases\"\n"
      "domain = \"example.org\"\nrewrite_from = true\n",
      "a");
  // queue comes from [defaults]. The other keys come from the account.
  EXPECT_EQ(selected.settings.Queue(), "/var/q");
  EXPECT_EQ(selected.settings.Aliases(), "/etc/aliases");
  EXPECT_EQ(selected.settings.Domain(), "example.org");
  EXPECT_TRUE(selected.settings.RewriteFrom());
  // RewriteFrom is false when the key is absent.
  EXPECT_FALSE(Select("[account.a]\n", "a").settings.RewriteFrom());
}

// The example the package installs reads, and each of its accounts can be
// chosen.
TEST(ConfigFile, TheInstalledExampleReads) {
  const char* source = std::getenv("QUILLO_TEST_SOURCE_DIR");
  // Skipped, not failed, when the source tree cannot be found.
  if (source == nullptr) GTEST_SKIP() << "QUILLO_TEST_SOURCE_DIR is not set";
  const std::string path = std::string(source) + "/packaging/config.toml.example";
  const ConfigFile file = ReadConfigFile(path);
  ASSERT_EQ(file.accounts.size(), 4u);
  for (const AccountEntry& account : file.accounts) {
    SCOPED_TRACE(account.name);
    const SelectedAccount selected =
        SelectAccount(ReadConfigFile(path), account.name, std::nullopt);
    EXPECT_TRUE(selected.settings.host);
    EXPECT_EQ(selected.settings.timeout->value, std::chrono::seconds(60));
  }
  // With no name, the account is chosen from the address: lists.example.org picks relay and
  // example.net picks work.
  EXPECT_EQ(SelectAccount(ReadConfigFile(path), std::nullopt, "x@lists.example.org").name, "relay");
  EXPECT_EQ(SelectAccount(ReadConfigFile(path), std::nullopt, "x@example.net").name, "work");
}

}  // namespace
}  // namespace quillo
