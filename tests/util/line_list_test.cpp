/*
 * Checks that LineList keeps empty lines and lines holding NUL bytes. It checks that lines cut
 * from an adopted buffer by offset and length compare equal to lines added as strings. It also
 * checks that AdoptText replaces the list's contents by splitting text at CR LF, a lone CR and a
 * lone LF.
 */
#include "util/line_list.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(LineList, AddAndSpansShareOneBuffer) {
  LineList lines{"a", "", std::string_view("b\0c", 3)};
  ASSERT_EQ(lines.Count(), 3u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], std::string_view("b\0c", 3));

  LineList adopted;
  adopted.AdoptBuffer("x\r\nyz\n");
  adopted.AddSpan(0, 1);
  // Offset 3 skips the "x\r\n" at the front, so this span covers "yz".
  adopted.AddSpan(3, 2);
  EXPECT_EQ(adopted, (LineList{"x", "yz"}));
  adopted.Add("tail");
  EXPECT_EQ(adopted.ToVector(), (std::vector<std::string>{"x", "yz", "tail"}));

  adopted.Assign({"only"});
  EXPECT_EQ(adopted, LineList{"only"});
  adopted.Clear();
  EXPECT_TRUE(adopted.Empty());
}

// The line ends of a text; a NUL is a byte like any other here.
TEST(LineList, AdoptTextCutsAtEveryKindOfLineEnd) {
  LineList lines{"dropped"};
  // The 14 bytes split as a, b, c, an empty line, d NUL e, and an empty line. "\n\r" counts as two
  // ends, and nothing after the last "\n" adds a line.
  lines.AdoptText(std::string("a\r\nb\rc\n\rd\0e\r\n\n", 14));
  EXPECT_EQ(lines.ToVector(),
            (std::vector<std::string>{"a", "b", "c", "", std::string("d\0e", 3), ""}));
  lines.AdoptText("");
  EXPECT_TRUE(lines.Empty());
}

}  // namespace
}  // namespace quillo
