/*
 * Checks three things about the command line: the exact shape of the usage text, how a HOST
 * argument splits into host and port, and that USER and PASSWORD are blanked in argv. The last
 * test runs the whole program through RunProgram, with all three streams on /dev/null. It then
 * reads the caller's argv buffers, so the blanking must happen in those same buffers.
 */
#include "app/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "app/terminal.h"

namespace quillo {
namespace {

TEST(CommandLine, UsageTextIsFiveCrLfLines) {
  std::string usage = UsageText();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on CR LF and moves start past each terminator. After the loop, start is the offset just
  // after the last CR LF.
  for (std::size_t end; (end = usage.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(usage.substr(start, end - start));
  }
  // Bytes after the last CR LF leave start short of the size. For example, "a\r\nb" ends with
  // start 3 and size 4.
  EXPECT_EQ(start, usage.size()) << "text must end with CR LF";
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1].front(), '[');
  EXPECT_TRUE(lines[1].ends_with("] / Quillo 1.08 usage: "));
  // The rule is exactly as long as the synopsis line below it, which is 61 characters.
  EXPECT_EQ(lines[2], std::string(61, '='));
  EXPECT_EQ(lines[3], "Quillo %from %to %filename %host %subject [%user] [%password]");
  EXPECT_EQ(lines[4], "");
  // The split above would let a bare LF hide inside a line. This checks that the first LF sits
  // right after a CR.
  EXPECT_EQ(usage.find('\n'), usage.find("\r\n") + 1) << "no bare LF";
}

// Per the table, a port suffix is taken only when it is plain decimal from 1 to 65535, with no
// sign, no leading zero and no trailing junk. Otherwise the whole argument stays the host and the
// port is 25. A bracketed IPv6 literal loses its brackets only when the rest is empty or a valid
// ":port", so "[::1]:0" stays whole. An unbracketed address with colons is never split.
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

// The length-7 string reads past the first NUL, so all seven bytes must be zero, not just the
// first. The null call must return without touching memory.
TEST(CommandLine, ScrubOverwritesInPlace) {
  char secret[] = "hunter2";
  ScrubArgument(secret);
  EXPECT_EQ(std::string(secret, 7), std::string(7, '\0'));
  ScrubArgument(nullptr);
}

// USER and PASSWORD leave argv whatever else is wrong with the line: an
// option the parser refuses, a count the request refuses, an empty USER.
TEST(CommandLine, CredentialsAreScrubbedWhateverTheParseResult) {
  using Args = std::vector<std::string>;
  // The body path does not exist, so even a line that parses fails later. USER and PASSWORD always
  // come right after these five.
  const Args positionals = {"a@x.test", "b@x.test", "/nonexistent/body", "127.0.0.1:9", "s"};
  const struct Case {
    const char* name;
    Args options;
    Args credentials;
    Args extra;
  } cases[] = {
      {"unknown long option", {"--no-such-option"}, {"the-user", "the-password"}, {}},
      {"unknown short options", {"-Z", "-q"}, {"the-user", "the-password"}, {}},
      {"bad option value", {"--timeout", "soon"}, {"the-user", "the-password"}, {}},
      {"bad glued value", {"--timeout=soon", "--no-progress"}, {"the-user", "the-password"}, {}},
      {"after --", {"--no-progress", "--"}, {"the-user", "the-password"}, {}},
      {"empty user", {}, {"", "the-password"}, {}},
      {"too many arguments", {}, {"the-user", "the-password"}, {"one-more"}},
      {"unreadable body", {"--timeout", "1"}, {"the-user", "the-password"}, {}},
  };
  // One descriptor serves as input, output and error, so the runs print nothing.
  const int devNull = open("/dev/null", O_RDWR);
  ASSERT_GE(devNull, 0);
  for (const Case& c : cases) {
    Args args = {"quillo"};
    for (const Args* part : {&c.options, &positionals, &c.credentials, &c.extra}) {
      args.insert(args.end(), part->begin(), part->end());
    }
    std::vector<char*> argv;
    // argv points into the strings held in args, so any scrubbing by the program also shows in
    // args. Those strings keep their sizes even when their bytes are zeroed.
    for (std::string& arg : args) argv.push_back(arg.data());
    // Every case must fail, including "unreadable body", whose line parses and fails only when the
    // body is read.
    const int code = RunProgram(static_cast<int>(argv.size()), argv.data(),
                                ProgramStreams{devNull, devNull, devNull});
    EXPECT_NE(code, 0) << c.name;
    // For "bad option value" there are two options, so USER is argv[1+2+5] = argv[8] and PASSWORD
    // is argv[9].
    const std::size_t user = 1 + c.options.size() + positionals.size();
    for (std::size_t i = 0; i < argv.size(); ++i) {
      const std::string now(argv[i]);
      // In the "empty user" case USER is already "", so there the check only has teeth for
      // PASSWORD.
      if (i == user || i == user + 1) {
        EXPECT_EQ(now, "") << c.name << ": argument " << i;
      } else {
        EXPECT_EQ(now, args[i].substr(0, now.size())) << c.name << ": argument " << i;
        // A non-credential argument whose first byte was zeroed reads as "" while its string still
        // has its old size. This check catches that.
        EXPECT_FALSE(now.empty() && !args[i].empty()) << c.name << ": argument " << i;
      }
    }
  }
  close(devNull);
}

}  // namespace
}  // namespace quillo
