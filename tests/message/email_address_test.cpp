/*
 * Tests how one mailbox text is split into a display name and an address, how a name and address
 * pair is formatted back into text, and how a comma- or semicolon-separated list becomes a list of
 * items. Each parse case starts from an item or list that already holds other values, so the
 * expected results also show that parsing replaces them. The failure cases check both the error
 * message and what is kept from before the error.
 */
#include "message/email_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/errors.h"

namespace quillo {
namespace {

// readBack is what Text() gives after the parse; it can differ from the input, for example when a
// comment is dropped or blanks are trimmed.
struct MailboxCase {
  std::string_view input, name, address, readBack;
};

TEST(EmailAddressItem, ParsesMailboxTexts) {
  const MailboxCase cases[] = {
      {"Ann Lee <a@b.c>", "Ann Lee", "a@b.c", "Ann Lee <a@b.c>"},
      {"a@b.c (Ann Lee)", "", "a@b.c", "a@b.c"},
      {"<a@b.c>", "", "a@b.c", "a@b.c"},
      {"u@h(x(y)z)", "", "u@h", "u@h"},
      {"a@b.c (x) y", "", "a@b.cy", "a@b.cy"},
      {"a@b.c <a@b.c>", "", "a@b.c<a@b.c>", "<\"a@b.c<a\"@b.c>>"},
      {"a.b@c.d <a.b@c.d>", "", "a.b@c.d<a.b@c.d>", "a.b@c.d<a.b@c.d>"},
      {"Ann Lee", "Ann ", "", "Ann  <>"},
      {"u", "", "u", "u"},
      {"u <u>", "u", "u", "u <u>"},
      // Quoted display names lose their quotes and keep what is inside them.
      {"\"Lee, Ann\" <a@b.c>", "Lee, Ann", "a@b.c", "\"Lee, Ann\" <a@b.c>"},
      // Text in front of a closing quote is trimmed, so the blank before C goes.
      {"\"A \\\"B\\\" C\" <a@b.c>", "A \"B\"C", "a@b.c", "\"A \\\"B\\\"C\" <a@b.c>"},
      // Inside angle brackets blanks around dots go, and a quote sends its text
      // to the address.
      {"N <a@ b . c >", "N", "a@b.c", "N <a@b.c>"},
      {"N <\"x y\"@c.d>", "N", "x y@c.d", "N <\"x y\"@c.d>"},
      {"  \t<a@b.c>\r\n", "", "a@b.c", "a@b.c"},
      {"", "", "", ""},
      {" \t ", "", "", ""},
      // An unclosed comment or quote ends the parse without failing.
      {"a@b.c (open", "", "a@b.copen", "a@b.copen"},
      {"\"open <a@b.c>", "", "", ""},
  };
  // SCOPED_TRACE tags every failing expectation with the input, because one test runs many cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    // The item starts with a non-empty name and address, so an expected empty name or address
    // shows that SetText cleared the old value.
    EmailAddressItem item("old name", "old@address");
    item.SetText(c.input);
    EXPECT_EQ(item.Name(), c.name);
    EXPECT_EQ(item.Address(), c.address);
    EXPECT_EQ(item.Text(), c.readBack);
  }
}

// The parse fails at the second "@", which lies outside any angle brackets, with the message "@
// Outside address". The name and address read before that point stay in the item.
TEST(EmailAddressItem, SecondAddressBehindBracketsFailsKeepingWhatWasRead) {
  EmailAddressItem item;
  try {
    item.SetText("Ann Lee <a@b.c> d@e");
    FAIL() << "no EmailParseError";
  } catch (const EmailParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside address");
  }
  EXPECT_EQ(item.Name(), "Ann Lee");
  EXPECT_EQ(item.Address(), "a@b.c");
}

TEST(EmailAddressItem, QuoteOpeningInsideAWordKeepsTheCharactersBeforeIt) {
  // Only the quote is taken out; the characters in front of it join the quoted text.
  struct {
    std::string_view input, name, address;
  } cases[] = {
      {"x\"y\"z", "xy", ""},
      {"x\"y z\"w <a@b.c>", "xy zw", "a@b.c"},
      {"<a@b.c> x\"y\"", "", "a@b.cxy"},
      {"ab\"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EmailAddressItem item;
    item.SetText(c.input);
    EXPECT_EQ(item.Name(), c.name);
    EXPECT_EQ(item.Address(), c.address);
  }
}

// Items are built directly from a name and an address with no parse, so these cases check only the
// formatting. A local part holding a blank or a quote is quoted and escaped, and a quote or
// backslash in the name gets a backslash.
TEST(EmailAddressItem, FormatsNameAndAddressPairs) {
  struct {
    std::string_view name, address, text;
  } cases[] = {
      {"USER@HOST", "user@host", "<user@host>"},
      {"User@Host", "user@host", "\"User@Host\" <user@host>"},
      {"", "a b@c.d", "<\"a b\"@c.d>"},
      {"N", "a.b c@d.e", "N <a.b c@d.e>"},
      {"say \"hi\"", "a@b.c", "\"say \\\"hi\\\"\" <a@b.c>"},
      {"back\\slash", "a@b.c", "\"back\\\\slash\" <a@b.c>"},
      {"", "", ""},
      {"Ann", "", "Ann <>"},
      {"", "plain", "plain"},
      {"", "q\"x@d", "<\"q\\\"x\"@d>"},
      // The last "@" splits local part and domain.
      {"", "a@b@c", "<\"a@b\"@c>"},
  };
  for (const auto& c : cases) {
    EmailAddressItem item(c.name, c.address);
    EXPECT_EQ(item.Text(), c.text) << c.name << " / " << c.address;
  }
}

// Flattens the list into (name, address) pairs so that EXPECT_EQ can compare a whole list at once
// and print it when it differs.
std::vector<std::pair<std::string, std::string>> Items(const EmailAddressList& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    out.emplace_back(list.Items(i).Name(), list.Items(i).Address());
  }
  return out;
}

TEST(EmailAddressList, ParsesAddressListTexts) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct {
    std::string_view input;
    Pairs items;
  } cases[] = {
      {"a@b.c, , d@e.f", {{"", "a@b.c"}, {"", "d@e.f"}}},
      {"G: a@b.c, d@e.f;", {{"", "a@b.c"}, {"", "d@e.f"}}},
      {"Ann Lee <a@b.c> (x, y), d@e.f", {{"Ann Lee", "a@b.c"}, {"", "d@e.f"}}},
      {"a@b.c, <>", {{"", "a@b.c"}}},
      {"<>; a@b.c", {{"", ""}, {"", "a@b.c"}}},
      {"a@b.c d@e.f", {{"", "a@b.cd@e.f"}}},
      {"u, a@b.c", {{"", "u"}, {"", "a@b.c"}}},
      {"   ", {}},
      {"", {}},
      {"\"Lee, Ann\" <a@b.c>, d@e.f", {{"Lee, Ann", "a@b.c"}, {"", "d@e.f"}}},
      {"\"x\\\"y, z\" <a@b.c>", {{"x\"y, z", "a@b.c"}}},
      // Without any list separator the single mailbox stays even when it reads back empty.
      {"<>", {{"", ""}}},
      {"a@b.c,", {{"", "a@b.c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EmailAddressList list;
    // The stale item is added before the parse, so an expected list without it shows that
    // SetAddressesText drops earlier items.
    list.Add().SetAddress("stale@item");
    list.SetAddressesText(c.input);
    EXPECT_EQ(Items(list), c.items);
  }
}

// The third entry fails because "g@h" follows the brackets of the second. The two items read
// before it stay in the list, and nothing after the failure is added.
TEST(EmailAddressList, FailureKeepsItemsReadSoFar) {
  EmailAddressList list;
  EXPECT_THROW(list.SetAddressesText("a@b.c, N <d@e.f> g@h, i@j.k"), EmailParseError);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Items(0).Address(), "a@b.c");
  EXPECT_EQ(list.Items(1).Name(), "N");
  EXPECT_EQ(list.Items(1).Address(), "d@e.f");
}

}  // namespace
}  // namespace quillo
