/*
 * Tests how a domain for message IDs is chosen and validated, how an ID is formatted from a time
 * and random bytes, and that freshly made IDs are distinct and well formed. The domain comes from
 * the sender's address when that part is a valid dot-atom or bracketed literal. Otherwise it comes
 * from the host name, and failing both from a fixed fallback.
 */
#include "message/message_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillo {
namespace {

TEST(MessageId, DomainComesFromTheAddressOrTheHost) {
  struct {
    const char* name;
    // Blank or badly formed domains fall back to the host; a host that is empty or invalid falls
    // back to "localhost.localdomain".
    std::string_view address, host, expected;
  } cases[] = {
      {"sender's domain", "me@example.org", "host.local", "example.org"},
      {"after the last @", "\"a@b\"@mail.example.org", "host", "mail.example.org"},
      {"address literal", "me@[192.0.2.1]", "host", "[192.0.2.1]"},
      {"IPv6 literal", "me@[IPv6:2001:db8::1]", "host", "[IPv6:2001:db8::1]"},
      {"blanks around the domain", "me@example.org ", "host", "example.org"},
      {"no @: the host", "me", "host.example.net", "host.example.net"},
      {"empty domain: the host", "me@", "box", "box"},
      {"domain with a blank", "me@exa mple.org", "box", "box"},
      {"domain with >", "me@example.org>", "box", "box"},
      {"domain with two dots", "me@example..org", "box", "box"},
      {"non-ASCII domain",
       "me@b\xC3\xBC"
       "cher.example",
       "box", "box"},
      {"bad literal", "me@[1.2.3.4", "box", "box"},
      {"literal with a blank", "me@[1 2]", "box", "box"},
      {"empty literal", "me@[]", "box", "box"},
      {"no host either", "", "", "localhost.localdomain"},
      {"invalid host", "me", "bad host", "localhost.localdomain"},
      {"host with trailing dot", "me", "host.", "localhost.localdomain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseMessageIdDomain(c.address, c.host), c.expected) << c.name;
  }
  // Even the one-argument form, which uses the machine's host name, must give a domain that passes
  // the validity check.
  EXPECT_TRUE(IsMessageIdDomain(ChooseMessageIdDomain("")));
}

// A bracketed literal passes with any content free of blanks and brackets, such as "[x]", but
// IsDotAtom rejects it.
TEST(MessageId, DotAtomsAndLiterals) {
  for (std::string_view good : {"a", "a.b", "x-y.z", "!#$%&'*+-/=?^_`{|}~", "[IPv6:::1]", "[x]"})
    EXPECT_TRUE(IsMessageIdDomain(good)) << good;
  for (std::string_view bad : {"", ".a", "a.", "a..b", "a b", "a@b", "a,b", "[a]b", "[a[b]",
                               "[a\\]", "(a)", "\"a\"", "a\x7F"})
    EXPECT_FALSE(IsMessageIdDomain(bad)) << bad;
  EXPECT_FALSE(IsDotAtom("[x]"));
}

TEST(MessageId, FormatsTimeAndRandomBits) {
  std::array<unsigned char, kMessageIdRandomBytes> random{};
  const auto epoch = std::chrono::system_clock::time_point{};
  // At time zero the time part is "0", and all-zero random bytes give 24 'a's: 120 bits make 24
  // groups of five bits.
  EXPECT_EQ(FormatMessageId(epoch, random, "example.org"),
            "<0.aaaaaaaaaaaaaaaaaaaaaaaa@example.org>");
  random.fill(0xFF);
  // The time part counts microseconds in base 36, so 36*36+35 gives the digits 1, 0 and 35,
  // written "10z". All-0xFF bytes make every group 31, written '7'.
  EXPECT_EQ(FormatMessageId(epoch + std::chrono::microseconds(36 * 36 + 35), random, "h"),
            "<10z.777777777777777777777777@h>");
  // The five-bit groups in order: 00001 00010 00011 ... from the bytes
  // 0x08 0x86 0x42 0x98 0xE8.
  random = {0x08, 0x86, 0x42, 0x98, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The five bytes hold 40 bits, which are the groups 1 to 8 and come out as b through i. The zero
  // bytes after them stay 'a'.
  EXPECT_EQ(FormatMessageId(epoch, random, "h"), "<0.bcdefghiaaaaaaaaaaaaaaaa@h>");
}

TEST(MessageId, NewIdsAreUniqueAndWellFormed) {
  std::set<std::string> seen;
  // A thousand IDs must all differ and keep the "<local@domain>" form with the given domain.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = MakeMessageId("example.org");
    ASSERT_TRUE(seen.insert(id).second) << id;
    ASSERT_EQ(id.front(), '<');
    ASSERT_EQ(id.back(), '>');
    const std::size_t at = id.find('@');
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(id.substr(at), "@example.org>");
    const std::string unique = id.substr(1, at - 1);
    // The local part must be a dot-atom whose dot separates the time from the random characters.
    EXPECT_TRUE(IsDotAtom(unique)) << id;
    const std::size_t dot = unique.find('.');
    ASSERT_NE(dot, std::string::npos);
    // 120 random bits: 24 characters of five bits.
    EXPECT_EQ(unique.size() - dot - 1, 24u) << id;
  }
}

}  // namespace
}  // namespace quillo
