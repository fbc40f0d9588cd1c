/*
 * Checks the UTF-8 helpers against a table of byte sequences. The table covers range edges,
 * overlong forms, surrogates, code points past U+10FFFF, invalid lead bytes, stray continuation
 * bytes and cut-off sequences. It also checks the ASCII test, and the length of the leading
 * character when it is valid.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo {
namespace {

TEST(Utf8, ValidatesStrictly) {
  struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII with NUL", std::string("a\0b", 3), true},
      {"two bytes, lowest", "\xC2\x80", true},
      {"two bytes, highest", "\xDF\xBF", true},
      {"three bytes, lowest", "\xE0\xA0\x80", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"four bytes, lowest", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"mixed text",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80",
       true},
      {"overlong two bytes C0", "\xC0\x80", false},
      {"overlong two bytes C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"first surrogate", "\xED\xA0\x80", false},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"lead FF", "\xFF", false},
      {"lone continuation", "\x80", false},
      {"truncated two", "\xC3", false},
      {"truncated three", "a\xE2\x82", false},
      {"truncated four", "\xF0\x9F\x98", false},
      {"ASCII where a continuation belongs", "\xE2\x82z", false},
      {"Latin-1",
       "Gr\xFC\xDF"
       "e",
       false},
  };
  // Validation is strict. It accepts only the shortest form, no surrogates D800 to DFFF and
  // nothing above 10FFFF. Every lead byte needs all its continuation bytes.
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii(std::string("a\0\x7f", 3)));
  EXPECT_FALSE(IsAscii("abc\x80"));
  // Putting the non-ASCII bytes after 5000 ASCII ones checks that the scan reaches the end of a
  // long input.
  EXPECT_FALSE(IsAscii(std::string(5000, 'a') + "\xC3\xA9"));
  // Only the first character counts: E2 leads a three-byte sequence, and the text after it is
  // ignored.
  EXPECT_EQ(ValidUtf8CharLength("\xE2\x82\xAC rest"), 3u);
  EXPECT_EQ(ValidUtf8CharLength("a"), 1u);
  EXPECT_EQ(ValidUtf8CharLength(""), 0u);
  // A lead byte missing a continuation byte gives 0, the same as empty input, so 0 means no valid
  // character starts here.
  EXPECT_EQ(ValidUtf8CharLength("\xE2\x82"), 0u);
}

}  // namespace
}  // namespace quillo
