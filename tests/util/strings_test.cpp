/*
 * Checks the trimming, ASCII case and placeholder formatting helpers on byte strings with
 * table-driven and single cases.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(Strings, TrimFamilies) {
  struct Case {
    std::string_view in, trim, left, right, strip;
  } cases[] = {
      {"", "", "", "", ""},
      {"  a b \t", "a b", "a b \t", "  a b", "a b"},
      {"\r\n x \x01", "x", "x \x01", "\r\n x", "\r\n x \x01"},
      {"\t\t", "", "", "", ""},
  };
  // The third case shows the split between the helpers. Trim and its one-sided forms drop CR, LF
  // and byte 0x01. StripBlanks removes only spaces and tabs, so it leaves that string unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.trim) << c.in;
    EXPECT_EQ(TrimLeft(c.in), c.left) << c.in;
    EXPECT_EQ(TrimRight(c.in), c.right) << c.in;
    EXPECT_EQ(StripBlanks(c.in), c.strip) << c.in;
  }
}

TEST(Strings, CaseHelpersTouchOnlyAsciiLetters) {
  // Byte 0xE9 passes through untouched, so only a to z are changed.
  EXPECT_EQ(UpperAscii("auth=login \xe9z"), "AUTH=LOGIN \xe9Z");
  EXPECT_TRUE(EqualsNoCase("X-Mailer", "x-MAILER"));
  // Bytes above 0x7F are compared exactly, with no case folding.
  EXPECT_FALSE(EqualsNoCase("\xe9", "\xc9"));
  EXPECT_TRUE(StartsWithNoCase("auth login", "AUTH "));
  EXPECT_FALSE(StartsWithNoCase("aut", "AUTH"));
}

TEST(Strings, FormatTextFillsInOrder) {
  EXPECT_EQ(FormatText("Socket Error # %d\r\n%s", {"10061", "Connection refused."}),
            "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(FormatText("%s", {}), "");
  // "%%" gives one percent sign without using an argument. An empty list of arguments turns "%s"
  // into empty text.
  EXPECT_EQ(FormatText("100%% %s", {"x"}), "100% x");
}

}  // namespace
}  // namespace quillo
