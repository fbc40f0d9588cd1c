/*
 * Checks the loopback test and the warning about credentials sent without TLS. The table fixes
 * which spellings count as this machine: any 127.x.y.z in strict decimal; the IPv6 loopback
 * written compressed, in full, bracketed or IPv4-mapped; and "localhost" in any case with at most
 * one trailing dot. Zone suffixes, leading zeros, short forms, bracketed IPv4 and IPv4-compatible
 * forms all do not count. The warning is non-empty only for a plain-text channel to a host that is
 * not loopback.
 */
#include "app/credential_warning.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo {
namespace {

struct HostCase {
  const char* host;
  bool loopback;
};

TEST(CredentialWarning, LoopbackIs127Slash8TheIpv6LoopbackAndLocalhostOnly) {
  const HostCase cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.1.2.3", true},
      {"localhost", true},
      {"LocalHost", true},
      {"localhost.", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"0::1", true},
      {"::0:1", true},
      {"::ffff:127.0.0.1", true},
      {"[::FFFF:127.9.9.9]", true},
      // Not this machine, or not written as an address or name we can be sure of.
      {"", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"10.0.0.1", false},
      {"127.1", false},
      {"127.0.0.01", false},
      {"127.0.0.256", false},
      {"127.0.0.1.", false},
      {"127.0.0.1x", false},
      {"0127.0.0.1", false},
      {"::", false},
      {"::2", false},
      {"1::1", false},
      {"::1:0", false},
      {"::1::", false},
      {":::1", false},
      {"::1:", false},
      {"0:0:0:0:0:0:0:0:1", false},
      {"00000::1", false},
      {"::127.0.0.1", false},
      {"::ffff:128.0.0.1", false},
      {"::fffe:127.0.0.1", false},
      {"[127.0.0.1]", false},
      {"[::1", false},
      {"::1%lo", false},
      {"localhost.example.com", false},
      {"mylocalhost", false},
      {"localhost..", false},
      {"smtp.example.com", false},
  };
  // The host goes into the message, so a failing row names its input.
  for (const HostCase& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
  }
}

// The kind of credential picks the words in the warning ("the password", "the OAuth token"). The
// host is quoted as given.
TEST(CredentialWarning, OnlyForAPlainTextChannelToAnotherHost) {
  using enum ChannelSecurity;
  EXPECT_EQ(UnencryptedCredentialWarning("smtp.example.com", CredentialKind::kPassword, kPlainText),
            "warning: the password goes to smtp.example.com without TLS; anyone on the way can "
            "read it");
  EXPECT_EQ(UnencryptedCredentialWarning("192.0.2.1", CredentialKind::kOAuthToken, kPlainText),
            "warning: the OAuth token goes to 192.0.2.1 without TLS; anyone on the way can read "
            "it");
  EXPECT_EQ(UnencryptedCredentialWarning("smtp.example.com", CredentialKind::kPassword, kEncrypted),
            "");
  // A loopback host suppresses the warning for both kinds of credential, by address or by name.
  EXPECT_EQ(UnencryptedCredentialWarning("127.0.0.1", CredentialKind::kOAuthToken, kPlainText), "");
  EXPECT_EQ(UnencryptedCredentialWarning("localhost", CredentialKind::kPassword, kPlainText), "");
}

}  // namespace
}  // namespace quillo
