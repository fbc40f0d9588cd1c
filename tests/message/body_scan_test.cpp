#include "message/body_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/body_scan_reference.h"

namespace quillo {
namespace {

// What the body reader's own line cutting says of text.

TEST(BodyScan, FindsEightBitLongLinesAndWireSize) {
  struct {
    const char* name;
    std::string text;
    BodyScanResult expected;  // eightBit, longLine, longestLine, lines, wireSize
  } cases[] = {
      {"empty", "", {false, false, 0, 0, 0}},
      {"one line without end", "abc", {false, false, 3, 1, 5}},
      {"one line with LF", "abc\n", {false, false, 3, 1, 5}},
      {"CR LF stays two octets", "abc\r\n", {false, false, 3, 1, 5}},
      {"lone CR", "ab\rc", {false, false, 2, 2, 7}},
      {"LF CR is two ends", "a\n\rb", {false, false, 1, 3, 8}},
      {"empty lines", "\n\r\n\r", {false, false, 0, 3, 6}},
      {"high byte", "caf\xC3\xA9\n", {true, false, 5, 1, 7}},
      {"DEL is not eight-bit", "\x7F\n", {false, false, 1, 1, 3}},
      {"998 octets", std::string(998, 'x') + "\n", {false, false, 998, 1, 1000}},
      {"999 octets", std::string(999, 'x') + "\n", {false, true, 999, 1, 1001}},
      {"999 octets at the end", "a\n" + std::string(999, 'x'), {false, true, 999, 2, 1004}},
      {"line ends do not count",
       std::string(998, 'x') + "\r\n" + std::string(998, 'y') + "\r",
       {false, false, 998, 2, 2000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanBody(c.text), c.expected) << c.name;
    EXPECT_EQ(test::ReferenceBodyScan(c.text), c.expected) << c.name;
  }
}

// Every cut of every text gives the whole text's result, the cut between a
// CR and its LF and a long line over many blocks included.
TEST(BodyScan, BlocksMayCutAnywhere) {
  const std::vector<std::string> texts = {
      "a\r\nb",
      "a\rb\n",
      "\r\n\r\n",
      std::string(997, 'x') + "\r\ny\xFF",
      std::string(999, 'x') + "\r\n",
      "x\n\r" + std::string(1000, 'z'),
      "Gr\xC3\xBC\xC3\x9F"
      "e\r\n\xE2\x80\x94 \xF0\x9F\x93\xA7\n",
      "cut \xE2\x80",  // a character cut short by the end of the body
      "--=_a\r\n-\r--=_b\n--=",
      "x\n--=_" + std::string(100, 'c') + "\r\n--=_last",
  };
  for (const std::string& text : texts) {
    const BodyScanResult whole = ScanBody(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      BodyScan scan;
      scan.Feed(std::string_view(text).substr(0, cut));
      scan.Feed(std::string_view(text).substr(cut));
      ASSERT_EQ(scan.Result(), whole) << "cut at " << cut;
    }
    BodyScan bytes;
    for (char c : text) bytes.Feed(std::string_view(&c, 1));
    EXPECT_EQ(bytes.Result(), whole);
  }
}

TEST(BodyScan, AgreesWithTheLineListOnRandomText) {
  std::mt19937 rng(998);
  static const char kAlphabet[] = {'\r', '\n', 'a', 'b', ' ', '\x80', '\xff', '\0'};
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 3000, 'x');
    // Mostly long runs of one letter so that some lines pass 998 octets.
    for (char& c : text) c = rng() % 400 == 0 ? kAlphabet[rng() % sizeof kAlphabet] : 'q';
    // Some lines that begin like a boundary line, a few of them alike.
    for (std::size_t at = rng() % 500; at + 8 < text.size(); at += 1 + rng() % 500) {
      text.replace(at, 6, "\n--=_" + std::string(1, static_cast<char>('a' + rng() % 3)));
    }
    if (round % 2 == 0) std::replace(text.begin(), text.end(), '\x80', 'a');
    if (round % 4 == 1) std::replace(text.begin(), text.end(), '\xff', 'b');
    BodyScan scan;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = rng() % 700;
      scan.Feed(std::string_view(text).substr(at, n));
      at += n;
    }
    ASSERT_EQ(scan.Result(), test::ReferenceBodyScan(text)) << "round " << round;
  }
}

TEST(BodyScan, TellsWellFormedUtf8FromOtherEightBitText) {
  struct {
    std::string text;
    bool eightBit, utf8;
  } cases[] = {
      {"plain ASCII\n", false, true},
      {"Gr\xC3\xBC\xC3\x9F"
       "e\n",
       true, true},
      {"Gr\xFC\xDF"
       "e (ISO-8859-1)\n",
       true, false},
      {"overlong \xC0\xAF\n", true, false},
      {"surrogate \xED\xA0\x80\n", true, false},
      {"above U+10FFFF \xF4\x90\x80\x80\n", true, false},
      {"cut at the end \xE2\x80", true, false},
  };
  for (const auto& c : cases) {
    const BodyScanResult result = ScanBody(c.text);
    EXPECT_EQ(result.eightBit, c.eightBit) << c.text;
    EXPECT_EQ(result.utf8, c.utf8) << c.text;
  }
}

// The lines a boundary must not begin: kept by their first octets, once each,
// up to a number past which the scan says it kept only some.
TEST(BodyScan, KeepsTheLinesThatBeginLikeABoundaryLine) {
  std::string many;
  for (std::size_t i = 0; i <= BodyScanResult::kMaxBoundaryLines; ++i) {
    many += "--=_" + std::to_string(1000 + i) + "\n";
  }
  const std::string longLine = "--=_" + std::string(200, 'x');
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    bool overflow;
  } cases[] = {
      {"none", "a\n-b\n--\n--=\n --=_x\n-=_x\n", {}, false},
      {"each line end",
       "--=_b\r--=_a\r\n--=_c\n--=_d",
       {"--=_a", "--=_b", "--=_c", "--=_d"},
       false},
      {"once each", "--=_a\n--=_a\n--=_a--\n", {"--=_a", "--=_a--"}, false},
      {"cut", longLine, {longLine.substr(0, BodyScanResult::kBoundaryHeadOctets)}, false},
      {"too many", many, {}, true},
  };
  for (const auto& c : cases) {
    const BodyScanResult result = ScanBody(c.text);
    if (!c.overflow) {
      EXPECT_EQ(result.boundaryLines, c.lines) << c.name;
    }
    EXPECT_EQ(result.boundaryLinesOverflow, c.overflow) << c.name;
    EXPECT_EQ(result, test::ReferenceBodyScan(c.text)) << c.name;
  }
  // Starts of one's own, as for a check of chosen boundaries.
  BodyScan own({"--=_x", "--y"});
  own.Feed("--=_xz\n--=_w\n--y\n-y\n--=_\n--=_x");
  EXPECT_EQ(own.Result().boundaryLines, (std::vector<std::string>{"--=_x", "--=_xz", "--y"}));
  own.Reset();
  own.Feed("--y");
  EXPECT_EQ(own.Result().boundaryLines, std::vector<std::string>{"--y"})
      << "Reset keeps the starts";
}

TEST(BodyScan, ResetStartsAnotherBody) {
  BodyScan scan;
  scan.Feed(std::string(1200, '\xE9') + "\r");
  scan.Reset();
  scan.Feed("\nok");
  EXPECT_EQ(scan.Result(), (BodyScanResult{false, false, 2, 2, 6}));
}

}  // namespace
}  // namespace quillo
