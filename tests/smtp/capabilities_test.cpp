/*
 * Checks how the capability lines of an EHLO reply are read. CollectAuthSchemes appends AUTH
 * mechanism names, upper-cased and each only once, to a list the caller passes in.
 * Capabilities::FromEhloReply reads a whole reply and keeps its names and keywords within
 * kMaxCapabilityNames and kMaxCapabilityBytes. The table test compares whole lists row by row, and
 * the cap tests build oversized replies and time the parse with the thread's CPU clock.
 */
#include "smtp/capabilities.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace quillo {
namespace {

// One table row: a label streamed into the failure message, the reply text fed in, and the
// expected names in first-seen order.
struct SchemesCase {
  const char* name;
  std::vector<std::string> replyText;  // the reply's text lines, after the code
  std::vector<std::string> schemes;
};

TEST(CollectAuthSchemes, ReadsBothFormsUpperCasedAndOnce) {
  // Per the rows, a blank and an equals sign after AUTH both split names, and only ASCII letters
  // are upper-cased, so a byte above 0x7F passes through. AUTH must be a whole word: AUTHENTICATE
  // adds nothing.
  const SchemesCase cases[] = {
      {"blank and equals forms add to one list",
       {"mail.example.org greets you", "AUTH LOGIN PLAIN", "AUTH=LOGIN", "SIZE 1000000"},
       {"LOGIN", "PLAIN"}},
      {"lower case is upper-cased", {"auth cram-md5 login"}, {"CRAM-MD5", "LOGIN"}},
      {"equals separates like a blank",
       {"AUTH=LOGIN=PLAIN", "AUTH X=y"},
       {"LOGIN", "PLAIN", "X", "Y"}},
      {"a longer keyword is not AUTH", {"AUTHENTICATE LOGIN"}, {}},
      {"AUTH alone names nothing", {"AUTH"}, {}},
      {"AUTH and a blank alone names nothing", {"AUTH "}, {}},
      {"repeated blanks give no empty name", {"AUTH  LOGIN   PLAIN"}, {"LOGIN", "PLAIN"}},
      {"only the ASCII letters change case", {"AUTH login\xE9"}, {"LOGIN\xE9"}},
      {"no AUTH line", {"PIPELINING", "8BITMIME"}, {}},
  };
  for (const SchemesCase& c : cases) {
    std::vector<std::string> schemes;
    CollectAuthSchemes(c.replyText, schemes);
    EXPECT_EQ(schemes, c.schemes) << c.name;
  }
}

// Names already in the list count as seen: the reply's lower-case login is not appended again,
// while PLAIN goes after it.
TEST(CollectAuthSchemes, KeepsWhatIsAlreadyListed) {
  std::vector<std::string> schemes{"LOGIN"};
  CollectAuthSchemes({"AUTH PLAIN login"}, schemes);
  EXPECT_EQ(schemes, (std::vector<std::string>{"LOGIN", "PLAIN"}));
}

// The CPU time of the calling thread so far.
std::chrono::duration<double> ThreadCpuTime() {
  timespec now{};
  // The thread CPU clock leaves out time spent waiting or spent in other threads, so the bound
  // below covers only this thread's work.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// An EHLO reply's text with lines of 2,300 distinct AUTH names each, as a
// hostile server sent them.
std::vector<std::string> AuthFlood(std::size_t lines) {
  std::vector<std::string> text{"mx.example greets you"};
  std::size_t counter = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line = "AUTH";
    for (int j = 0; j < 2300; ++j, ++counter) {
      line += ' ';
      // Writes the counter as five base-26 letters, lowest digit first: 0 gives AAAAA, 1 gives
      // BAAAA and 26 gives ABAAA. Since 26^5 = 11,881,376 exceeds 997 × 2,300 = 2,293,100, every
      // name in the reply differs.
      for (std::size_t n = counter, k = 0; k < 5; ++k, n /= 26) line += char('A' + n % 26);
    }
    text.push_back(std::move(line));
  }
  return text;
}

TEST(Capabilities, AFloodOfAuthNamesIsReadInLinearTimeAndKeptWithinTheCaps) {
  // Loose on purpose: reading 64 such lines once took 49 s, 997 would take hours.
  constexpr std::chrono::seconds kCpuBound{5};
  for (std::size_t lines : {64, 997}) {
    SCOPED_TRACE(lines);
    const std::vector<std::string> reply = AuthFlood(lines);
    const auto before = ThreadCpuTime();
    const Capabilities capabilities = Capabilities::FromEhloReply(reply);
    EXPECT_LT(ThreadCpuTime() - before, kCpuBound);
    // The list is expected to stop at exactly kMaxCapabilityNames and to start with counter 0's
    // name, so names are kept in arrival order.
    EXPECT_EQ(capabilities.AuthSchemes().size(), kMaxCapabilityNames);
    EXPECT_EQ(capabilities.AuthSchemes().front(), "AAAAA");
    EXPECT_TRUE(capabilities.Has("AUTH"));
  }
}

TEST(Capabilities, LongNamesAndKeywordsAreKeptOnlyUpToTheByteCap) {
  const std::string longName(4000, 'N');
  std::vector<std::string> reply{"mx.example"};
  std::string auth = "AUTH";
  // Ten AUTH names of 4,001 bytes each, tagged A to J. Four of them take 16,004 bytes, and the
  // test expects the fifth to be left out while the 5-byte PLAIN after them is kept.
  for (char tag = 'A'; tag < 'K'; ++tag) auth += " " + std::string(1, tag) + longName;
  reply.push_back(auth + " PLAIN");
  // Ten keyword lines, X-A to X-J, each with a 4,000-byte parameter, are expected to fill the cap
  // partway: X-A and X-C stay and X-E does not.
  for (char tag = 'A'; tag < 'K'; ++tag)
    reply.push_back("X-" + std::string(1, tag) + " " + longName);
  reply.push_back("PIPELINING");
  const Capabilities capabilities = Capabilities::FromEhloReply(reply);

  std::size_t kept = 0;
  for (const std::string& name : capabilities.AuthSchemes()) kept += name.size();
  EXPECT_LE(kept, kMaxCapabilityBytes);
  EXPECT_EQ(capabilities.AuthSchemes().size(), 5u) << "four long names, then one that fits";
  EXPECT_TRUE(capabilities.OffersAuth("plain"));
  EXPECT_TRUE(capabilities.Has("X-A"));
  EXPECT_TRUE(capabilities.Has("X-C"));
  EXPECT_FALSE(capabilities.Has("X-E")) << "past the cap";
  EXPECT_TRUE(capabilities.Has("PIPELINING")) << "a short one after the cap still fits";
  // Too long to keep as a keyword line, the AUTH line still gave its names.
  EXPECT_FALSE(capabilities.Has("AUTH"));
}

}  // namespace
}  // namespace quillo
