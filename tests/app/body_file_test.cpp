#include "app/body_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "util/errors.h"

namespace quillo {
namespace {

TEST(BodyFile, LineRules) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {std::string("\0abc", 4), {}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {std::string("a\0b", 3), {"a"}},
      {"a\rb\nc\r\n", {"a", "b", "c"}},
      {"a\n", {"a"}},
      {"a\r", {"a"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {".\r\n..x\n", {".", "..x"}},
      {"no terminator", {"no terminator"}},
      {std::string("x\r\ny\0\r\nz", 8), {"x", "y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitBodyText(c.bytes).ToVector(), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST(BodyFile, ReadsFileAndReportsMissingOne) {
  char path[] = "/tmp/quillo-body-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "one\r\ntwo", 8), 8);
  close(fd);
  EXPECT_EQ(ReadBodyFile(path).ToVector(), (std::vector<std::string>{"one", "two"}));
  std::remove(path);
  EXPECT_THROW(ReadBodyFile(path), FileOpenError);
  EXPECT_THROW(ReadBodyFile("/tmp"), FileOpenError);
}

}  // namespace
}  // namespace quillo
