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
  adopted.AddSpan(3, 2);
  EXPECT_EQ(adopted, (LineList{"x", "yz"}));
  adopted.Add("tail");
  EXPECT_EQ(adopted.ToVector(), (std::vector<std::string>{"x", "yz", "tail"}));

  adopted.Assign({"only"});
  EXPECT_EQ(adopted, LineList{"only"});
  adopted.Clear();
  EXPECT_TRUE(adopted.Empty());
}

}  // namespace
}  // namespace quillo
