#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo {
namespace {

TEST(CommandLine, UsageTextIsFiveCrLfLines) {
  std::string usage = UsageText();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = usage.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(usage.substr(start, end - start));
  }
  EXPECT_EQ(start, usage.size()) << "text must end with CR LF";
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1].front(), '[');
  EXPECT_TRUE(lines[1].ends_with("] / Quillo 1.08 usage: "));
  EXPECT_EQ(lines[2], std::string(61, '='));
  EXPECT_EQ(lines[3], "Quillo %from %to %filename %host %subject [%user] [%password]");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(usage.find('\n'), usage.find("\r\n") + 1) << "no bare LF";
}

TEST(CommandLine, HostArgumentMayCarryAPort) {
  struct Case {
    const char* argument;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"mail.example.test", "mail.example.test", 25},
      {"127.0.0.1:2525", "127.0.0.1", 2525},
      {"localhost:1", "localhost", 1},
      {"localhost:65535", "localhost", 65535},
      {"localhost:65536", "localhost:65536", 25},
      {"localhost:0", "localhost:0", 25},
      {"localhost:", "localhost:", 25},
      {"localhost:25x", "localhost:25x", 25},
      {"localhost:-25", "localhost:-25", 25},
      {":25", ":25", 25},
      {"localhost:000025", "localhost:000025", 25},
      {"[::1]:2525", "::1", 2525},
      {"[::1]", "::1", 25},
      {"::1", "::1", 25},
      {"2001:db8::25", "2001:db8::25", 25},
      {"[2001:db8::1]:587", "2001:db8::1", 587},
      {"[fe80::1%eth0]:25", "fe80::1%eth0", 25},
      {"[::1]:0", "[::1]:0", 25},
      {"[::1]2525", "[::1]2525", 25},
      {"[::1", "[::1", 25},
      {"[::1]:", "[::1]:", 25},
      {"[]:25", "[]:25", 25},
  };
  for (const auto& c : cases) {
    ServerAddress a = ParseServerAddress(c.argument);
    EXPECT_EQ(a.host, c.host) << c.argument;
    EXPECT_EQ(a.port, c.port) << c.argument;
  }
}

TEST(CommandLine, ScrubOverwritesInPlace) {
  char secret[] = "hunter2";
  ScrubArgument(secret);
  EXPECT_EQ(std::string(secret, 7), std::string(7, '\0'));
  ScrubArgument(nullptr);
}

}  // namespace
}  // namespace quillo
