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
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  std::ofstream(path) << text;
  try {
    SelectedAccount selected = SelectAccount(ReadConfigFile(path), name, std::nullopt);
    unlink(path);
    return selected;
  } catch (...) {
    unlink(path);
    throw;
  }
}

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
  EXPECT_EQ(Select("[defaults]\npassword_file = \"/p\"\n[account.a]\nhost = \"h\"\n", "a")
                .settings.secret->kind,
            SecretKind::kPasswordFile);
}

// An account overrides every profile value, limits included; the rest
// stays the profile's.
TEST(ConfigFile, AnAccountOverridesItsProfile) {
  const SelectedAccount selected = Select(
      "[account.a]\nprovider = \"microsoft365\"\nport = 25\ntls = \"none\"\n"
      "max_connections = 1\nauth = \"login\"\n",
      "a");
  const AccountSettings& s = selected.settings;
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
  EXPECT_EQ(selected.settings.Queue(), "/var/q");
  EXPECT_EQ(selected.settings.Aliases(), "/etc/aliases");
  EXPECT_EQ(selected.settings.Domain(), "example.org");
  EXPECT_TRUE(selected.settings.RewriteFrom());
  EXPECT_FALSE(Select("[account.a]\n", "a").settings.RewriteFrom());
}

// The example the package installs reads, and each of its accounts can be
// chosen.
TEST(ConfigFile, TheInstalledExampleReads) {
  const char* source = std::getenv("QUILLO_TEST_SOURCE_DIR");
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
  EXPECT_EQ(SelectAccount(ReadConfigFile(path), std::nullopt, "x@lists.example.org").name, "relay");
  EXPECT_EQ(SelectAccount(ReadConfigFile(path), std::nullopt, "x@example.net").name, "work");
}

}  // namespace
}  // namespace quillo
