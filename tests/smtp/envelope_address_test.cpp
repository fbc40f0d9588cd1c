/*
 * Tests EnvelopeAddress::Parse on addresses as users type them: bare, in angle brackets, after a
 * display name, quoted, with comments, or with address literals. Each accepted address is checked
 * for its name, local part, domain, path, mailbox and SMTPUTF8 need, and its path must parse back
 * to the same parts. Refusals are checked for the EnvelopeFault kind and the byte position, and
 * for a one-line message that starts with Address " and escapes control characters. Further tests
 * pin exact messages, the IsDotString predicate, and domain literals holding characters that would
 * elsewhere open comments or quotes.
 */
#include "smtp/envelope_address.h"

#include <gtest/gtest.h>

#include <string>

#include "util/errors.h"

namespace quillo {
namespace {

TEST(EnvelopeAddress, ParsesWhatUsersType) {
  // text is the typed input; name, local and domain are the parts expected back, path is the
  // bracketed form, and utf8 says whether the address needs SMTPUTF8. As the row with only a
  // non-ASCII name shows, a non-ASCII display name alone does not.
  struct {
    std::string_view text;
    std::string_view name, local, domain, path;
    bool utf8;
  } cases[] = {
      {"me@example.org", "", "me", "example.org", "<me@example.org>", false},
      {"<me@example.org>", "", "me", "example.org", "<me@example.org>", false},
      {"  me@example.org\t", "", "me", "example.org", "<me@example.org>", false},
      {"Me <me@example.org>", "Me", "me", "example.org", "<me@example.org>", false},
      {"\"Me, Myself\" <me@example.org>", "Me, Myself", "me", "example.org", "<me@example.org>",
       false},
      {"\"A \\\"B\\\" C\" <x@y.example>", "A \"B\" C", "x", "y.example", "<x@y.example>", false},
      {"Ann Lee<ann@example.org>", "Ann Lee", "ann", "example.org", "<ann@example.org>", false},
      {"first.last+tag@sub.example.org", "", "first.last+tag", "sub.example.org",
       "<first.last+tag@sub.example.org>", false},
      {"!#$%&'*+-/=?^_`{|}~@x", "", "!#$%&'*+-/=?^_`{|}~", "x", "<!#$%&'*+-/=?^_`{|}~@x>", false},
      {"\"john doe\"@c.example", "", "john doe", "c.example", "<\"john doe\"@c.example>", false},
      {"\"john.doe\"@c.example", "", "john.doe", "c.example", "<john.doe@c.example>", false},
      {"\"a\\\"b\\\\c\"@x", "", "a\"b\\c", "x", "<\"a\\\"b\\\\c\"@x>", false},
      {"\"a@b\"@x", "", "a@b", "x", "<\"a@b\"@x>", false},
      {"\"a..b\"@x", "", "a..b", "x", "<\"a..b\"@x>", false},
      {"<\"victim@c.example> NOTIFY=NEVER ORCPT=rfc822;\"@x>", "",
       "victim@c.example> NOTIFY=NEVER ORCPT=rfc822;", "x",
       "<\"victim@c.example> NOTIFY=NEVER ORCPT=rfc822;\"@x>", false},
      {"me@[192.0.2.1]", "", "me", "[192.0.2.1]", "<me@[192.0.2.1]>", false},
      {"me@[IPv6:2001:db8::1]", "", "me", "[IPv6:2001:db8::1]", "<me@[IPv6:2001:db8::1]>", false},
      {"me@[IPv6:::ffff:192.0.2.1]", "", "me", "[IPv6:::ffff:192.0.2.1]",
       "<me@[IPv6:::ffff:192.0.2.1]>", false},
      {"me@[IPv6:1:2:3:4:5:6:7:8]", "", "me", "[IPv6:1:2:3:4:5:6:7:8]",
       "<me@[IPv6:1:2:3:4:5:6:7:8]>", false},
      {"me@[x-tag:any;thing]", "", "me", "[x-tag:any;thing]", "<me@[x-tag:any;thing]>", false},
      {"me@b\xC3\xBC"
       "cher.example",
       "", "me",
       "b\xC3\xBC"
       "cher.example",
       "<me@b\xC3\xBC"
       "cher.example>",
       true},
      {"J\xC3\xB6rg <j\xC3\xB6rg@example.org>", "J\xC3\xB6rg", "j\xC3\xB6rg", "example.org",
       "<j\xC3\xB6rg@example.org>", true},
      {"\"j\xC3\xB6 rg\"@example.org", "", "j\xC3\xB6 rg", "example.org",
       "<\"j\xC3\xB6 rg\"@example.org>", true},
      {"\xC3\x89mile <e@example.org>", "\xC3\x89mile", "e", "example.org", "<e@example.org>",
       false},
      // Comments outside the address: one names the mailbox when no name does.
      {"bob@example.org (Bob Smith)", "Bob Smith", "bob", "example.org", "<bob@example.org>",
       false},
      {" (Bob Smith)  (2nd) bob@example.org (3rd)", "Bob Smith", "bob", "example.org",
       "<bob@example.org>", false},
      {"Bob <bob@example.org> (work)", "Bob", "bob", "example.org", "<bob@example.org>", false},
      {"Bob (at work)  Smith <bob@example.org>", "Bob Smith", "bob", "example.org",
       "<bob@example.org>", false},
      {"(nested (x) \\) here) <bob@example.org>", "nested (x) ) here", "bob", "example.org",
       "<bob@example.org>", false},
      {"\"a (b)\"@example.org", "", "a (b)", "example.org", "<\"a (b)\"@example.org>", false},
  };
  // Per the comment rows, a comment names the mailbox only when there is no name, and the first of
  // several wins. A comment inside a name is dropped and the words around it are joined by one
  // blank. A nested comment keeps its inner parentheses and unescapes the escaped one.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const EnvelopeAddress a = EnvelopeAddress::Parse(c.text);
    EXPECT_EQ(a.DisplayName(), c.name);
    EXPECT_EQ(a.LocalPart(), c.local);
    EXPECT_EQ(a.Domain(), c.domain);
    // Path quotes the local part only when it is not a dot-string. Quoted john.doe loses its
    // quotes, while john doe and a..b keep them, with quote and backslash escaped again.
    EXPECT_EQ(a.Path(), c.path);
    // Mailbox is Path without its angle brackets.
    EXPECT_EQ(a.Mailbox(), c.path.substr(1, c.path.size() - 2));
    EXPECT_EQ(a.NeedsSmtpUtf8(), c.utf8);
    // An address literal is exactly a domain that begins with a bracket.
    EXPECT_EQ(a.IsAddressLiteral(), c.domain.front() == '[');
    // What Path gives reads back as the same address.
    const EnvelopeAddress again = EnvelopeAddress::Parse(a.Path());
    EXPECT_EQ(again.LocalPart(), a.LocalPart());
    EXPECT_EQ(again.Domain(), a.Domain());
  }
}

TEST(EnvelopeAddress, RefusesWithTheFault) {
  using F = EnvelopeFault;
  struct {
    std::string_view text;
    F fault;
    std::size_t position;
  } cases[] = {
      // Text that would add parameters to MAIL FROM or RCPT TO.
      {"a@b.example> RET=HDRS ENVID=x", F::kClosingAngle, 11},
      {"<a@b.example> NOTIFY=NEVER", F::kTrailingText, 13},
      {"a@b.example NOTIFY=NEVER", F::kBlank, 11},
      {"<a@b.example NOTIFY=NEVER>", F::kBlank, 12},
      {"a@b.example\r\nRCPT TO:<x@y>", F::kControl, 11},
      {"\"a\r\nb\"@x", F::kControl, 2},
      {std::string_view("a@b\0x", 5), F::kControl, 3},
      {"a\x7F@b", F::kControl, 1},
      // Each fault on its own.
      {"", F::kEmpty, 0},
      {"   ", F::kEmpty, 3},
      {"<>", F::kEmpty, 1},
      {"Name <>", F::kEmpty, 6},
      {"@example.org", F::kEmptyLocalPart, 0},
      {"\"\"@example.org", F::kEmptyLocalPart, 0},
      {"me@", F::kEmptyDomain, 2},
      {"<me@>", F::kEmptyDomain, 3},
      {"me.example.org", F::kNoAt, 0},
      {"Me <me>", F::kNoAt, 4},
      {"a@b@c", F::kSecondAt, 3},
      {"\"a@b\"@c@d", F::kSecondAt, 7},
      {"<a<b@c>", F::kOpeningAngle, 2},
      {"<a@b> <c@d>", F::kTrailingText, 5},
      {"a>b@c", F::kClosingAngle, 1},
      {"Me> <a@b>", F::kClosingAngle, 2},
      {"a b@c", F::kBlank, 1},
      {"A B c@d", F::kNameWithoutAngles, 3},
      {"\"A\"  c@d", F::kNameWithoutAngles, 3},
      {"a@b c", F::kBlank, 3},
      // A comment inside the address is no blank outside it.
      {"<a@b (x)>", F::kBlank, 4},
      {"a@b (open", F::kBlank, 3},
      {"a\t@b", F::kControl, 1},
      {"\"a\tb\"@c", F::kControl, 2},
      {"< a@b>", F::kBlank, 1},
      {"\"abc@x", F::kUnbalancedQuote, 0},
      {"Me \"x <a@b>", F::kUnbalancedQuote, 3},
      {"\"a\\\"@x", F::kUnbalancedQuote, 0},
      {"<a@b", F::kUnbalancedAngle, 0},
      {"Me <a@b", F::kUnbalancedAngle, 3},
      {"a@[1.2.3.4", F::kUnbalancedBracket, 2},
      {"a@1.2.3.4]", F::kUnbalancedBracket, 9},
      {"a@x[1]", F::kUnbalancedBracket, 3},
      {"a@b\xFF", F::kInvalidUtf8, 3},
      {"a\xC0\xAF@b", F::kInvalidUtf8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    try {
      EnvelopeAddress::Parse(c.text);
      // ADD_FAILURE records the failure but lets the loop go on to the next row.
      ADD_FAILURE() << "accepted";
    } catch (const EnvelopeAddressError& e) {
      EXPECT_EQ(e.Fault(), c.fault) << e.what();
      EXPECT_EQ(e.Position(), c.position) << e.what();
      // One line naming the text, with control characters shown escaped.
      const std::string what = e.what();
      // The length 3 is needed so that the string holds the NUL; a plain literal would stop before
      // it.
      EXPECT_EQ(what.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << what;
      // rfind from position 0 can only match at the start, so this is a starts-with check.
      EXPECT_EQ(what.rfind("Address \"", 0), 0u) << what;
    }
  }
}

// These inputs split into name, local part and domain, but one part fails its own grammar. The
// local part may be neither dot-separated words nor one quoted string. A domain label may be
// empty, start or end with a hyphen, or hold an underscore. A literal may be no valid IPv4, IPv6
// or tagged form. Only the fault kind is checked here.
TEST(EnvelopeAddress, RefusesMalformedParts) {
  using F = EnvelopeFault;
  struct {
    std::string_view text;
    F fault;
  } cases[] = {
      {".a@b", F::kBadLocalPart},
      {"a.@b", F::kBadLocalPart},
      {"a..b@c", F::kBadLocalPart},
      {"a(b)@c", F::kBadLocalPart},
      {"a@(b)c", F::kBadDomain},
      {"a,b@c", F::kBadLocalPart},
      {"a\"b\"@c", F::kBadLocalPart},
      {"\"a\"b@c", F::kBadLocalPart},
      {"a\\b@c", F::kBadLocalPart},
      {"a@-b.example", F::kBadDomain},
      {"a@b-.example", F::kBadDomain},
      {"a@b..example", F::kBadDomain},
      {"a@.example", F::kBadDomain},
      {"a@example.", F::kBadDomain},
      {"a@exa_mple", F::kBadDomain},
      {"a@ex\"am\"ple", F::kBadDomain},
      {"a@[1.2.3]", F::kBadAddressLiteral},
      {"a@[1.2.3.256]", F::kBadAddressLiteral},
      {"a@[1.2.3.4]x", F::kBadAddressLiteral},
      {"a@[IPv6:1:2:3:4:5:6:7]", F::kBadAddressLiteral},
      {"a@[IPv6:1:2:3:4:5:6:7:8:9]", F::kBadAddressLiteral},
      {"a@[IPv6:1::2::3]", F::kBadAddressLiteral},
      {"a@[IPv6:12345::1]", F::kBadAddressLiteral},
      {"a@[IPv6:g::1]", F::kBadAddressLiteral},
      {"a@[IPv6:1:2:3:4:5:6:7:]", F::kBadAddressLiteral},
      {"a@[IPv6:1.2.3.4]", F::kBadAddressLiteral},
      {"a@[-x:y]", F::kBadAddressLiteral},
      {"a@[x:]", F::kBadAddressLiteral},
      {"a@[]", F::kBadAddressLiteral},
      {"a@[x:a\\b]", F::kBadAddressLiteral},
      {"a@[x:a b]", F::kBlank},
  };
  // In the last row, the blank inside the literal is reported as kBlank, not as a bad literal.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    try {
      EnvelopeAddress::Parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const EnvelopeAddressError& e) {
      EXPECT_EQ(e.Fault(), c.fault) << e.what();
    }
  }
}

TEST(EnvelopeAddress, ErrorNamesTheFaultAndShowsTheText) {
  try {
    EnvelopeAddress::Parse("a@b.example> RET=HDRS ENVID=x");
    FAIL() << "accepted";
  } catch (const MailError& e) {
    EXPECT_STREQ(e.what(),
                 "Address \"a@b.example> RET=HDRS ENVID=x\": \">\" without \"<\" at "
                 "\"> RET=HDRS ENVID=x\".");
  }
  try {
    EnvelopeAddress::Parse("x\r\n@y");
    FAIL() << "accepted";
  } catch (const EnvelopeAddressError& e) {
    // CR and LF are shown as \x0D\x0A, both in the quoted text and in the part quoted after "at".
    EXPECT_STREQ(e.what(), "Address \"x\\x0D\\x0A@y\": control character at \"\\x0D\\x0A@y\".");
  }
  try {
    EnvelopeAddress::Parse("John Smith john@x.org");
    FAIL() << "accepted";
  } catch (const EnvelopeAddressError& e) {
    // When the text reads as words followed by an address, the message suggests quoting the words
    // as a name in front of the bracketed address.
    EXPECT_STREQ(e.what(),
                 "Address \"John Smith john@x.org\": a name goes before the address in angle "
                 "brackets: write \"John Smith\" <john@x.org>.");
  }
  try {
    EnvelopeAddress::Parse("a..b@c");
    FAIL() << "accepted";
  } catch (const EnvelopeAddressError& e) {
    EXPECT_STREQ(e.what(),
                 "Address \"a..b@c\": local part is neither dot-separated words nor one quoted "
                 "string.");
  }
}

TEST(EnvelopeAddress, DotStrings) {
  // Non-ASCII UTF-8 and ASCII specials such as braces count as atom text.
  for (std::string_view good : {"a", "a.b", "a+b.c-d", "\xC3\xA9t\xC3\xA9", "{x}"})
    EXPECT_TRUE(IsDotString(good)) << good;
  // Refused: empty text, a dot at either end, two dots in a row, blanks, quotes, @, backslashes
  // and invalid UTF-8.
  for (std::string_view bad : {"", ".", "a.", ".a", "a..b", "a b", "a\"b", "a@b", "\xC3", "a\\b"})
    EXPECT_FALSE(IsDotString(bad)) << bad;
}

// A domain literal may hold "(", quotes and ">": none of them is a comment,
// and the path written parses back to the same address.
TEST(EnvelopeAddress, DomainLiteralWithCommentAndQuoteCharactersParsesBack) {
  for (std::string_view typed :
       {"a@[x:(\")(\"):y]", "a@[1:ff:(\")(\"):1:ff:(\")b.example>(\")):1x:(\")(\")(p)(q.+0]"}) {
    SCOPED_TRACE(typed);
    const EnvelopeAddress first = EnvelopeAddress::Parse(typed);
    // Parsing the path a second time requires both the domain and the path itself to come back
    // unchanged.
    const EnvelopeAddress again = EnvelopeAddress::Parse(first.Path());
    EXPECT_EQ(again.Domain(), first.Domain());
    EXPECT_EQ(again.Path(), first.Path());
  }
}

}  // namespace
}  // namespace quillo
