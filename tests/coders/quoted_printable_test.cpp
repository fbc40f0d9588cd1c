/*
 * Tests the quoted-printable encoder that works over streams. Expected outputs are given exactly
 * for escapes and for soft breaks: "=\r\n" after 72 output characters, with the count running on
 * across input line ends. Inputs that put special bytes at the 8192-byte read-block boundary, and
 * many random inputs, are checked with the shape and content checkers instead of exact text. Other
 * cases check how many bytes Encode asks the stream for, and that it stops at a byte count. A
 * stream that runs out early must make Encode throw.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "coders/counting_stream.h"
#include "coders/qp_model.h"
#include "coders/quoted_printable_encoder.h"
#include "util/errors.h"

namespace quillo {
namespace {

using testing::CountingStream;
using testing::QuotedPrintableContentError;
using testing::QuotedPrintableShapeError;
using testing::ShortStream;

// Builds expected escape runs: Repeat("=E9", 24) is 72 characters, exactly one full output line.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct QpCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(QuotedPrintableEncoder, EscapesAndSoftBreaks) {
  const std::string a71(71, 'a'), a72(72, 'a'), a200(200, 'a'), a60(60, 'a');
  // The cases show a limit of 72 output characters per line, with input CR LF counted as two.
  // "count spans CRLF" is 60 + 2 + 10 = 72, so the soft break comes after ten b's. An escape is
  // never split: 70 + 3 = 73 passes the limit, so the break follows "=3D". 200 letters give lines
  // of 72, 72 and 56. A blank or TAB is escaped only before CR, LF or CR LF, and is kept at the
  // very end.
  const std::vector<QpCase> cases = {
      {"empty", "", ""},
      {"equals sign", "a=b", "a=3Db"},
      {"space before CRLF", "x \r\n", "x=20\r\n"},
      {"TAB before CRLF", "x\t\r\n", "x=09\r\n"},
      {"space before bare LF", "x \n", "x=20\n"},
      {"space before bare CR", "x \r", "x=20\r"},
      {"space inside a line", "x y", "x y"},
      {"final space", "x ", "x "},
      {"final TAB", "x\t", "x\t"},
      {"printable edges", "!~<>", "!~<>"},
      {"escaped bytes", std::string("\x7f\xe9\x00\x0c\x1f\x80\xff", 7), "=7F=E9=00=0C=1F=80=FF"},
      {"bare CR and LF kept", "a\rb\nc", "a\rb\nc"},
      {"71 letters", a71 + "\r\n", a71 + "\r\n"},
      {"72 letters", a72 + "\r\n", a72 + "=\r\n\r\n"},
      {"72 letters, nothing after", a72, a72 + "="},
      {"200 letters", a200 + "\r\n",
       a200.substr(0, 72) + "=\r\n" + a200.substr(0, 72) + "=\r\n" + a200.substr(0, 56) + "\r\n"},
      {"30 high bytes", std::string(30, '\xe9') + "\r\n",
       Repeat("=E9", 24) + "=\r\n" + Repeat("=E9", 6) + "\r\n"},
      // The count runs on across a line break of the input.
      {"count spans CRLF", a60 + "\r\n" + std::string(20, 'b'),
       a60 + "\r\n" + std::string(10, 'b') + "=\r\n" + std::string(10, 'b')},
      {"escape crossing the limit",
       std::string(70, 'a') + "==", std::string(70, 'a') + "=3D=\r\n=3D"},
      {"space before CRLF at the limit", std::string(71, 'a') + " \r\n",
       std::string(71, 'a') + "=20=\r\n\r\n"},
  };
  // EncodeOnce encodes the whole string in one call, so these cases never reach a block boundary.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeOnce<QuotedPrintableEncoder>(c.input), c.expected) << c.name;
  }
}

// expectedInOutput is looked for as a substring of the output once its soft breaks are removed,
// not as the whole output.
struct BlockCase {
  const char* name;
  std::size_t position;  // 0-based index of the first probe byte
  std::string probe;
  std::string expectedInOutput;
};

// Bytes around the 8192-byte block boundary are judged by their neighbours
// like any others.
TEST(QuotedPrintableEncoder, BlockBoundariesDoNotChangeTheEncoding) {
  constexpr std::size_t kBlock = QuotedPrintableEncoder::kBlockSize;
  const std::vector<BlockCase> cases = {
      {"space ends a block, CR begins the next", kBlock - 1, " \r\n", "=20\r\n"},
      {"TAB ends a block, LF begins the next", kBlock - 1, "\t\n", "=09\n"},
      {"space ends a block, letter follows", kBlock - 1, " z", " z"},
      {"CR ends a block, LF begins the next", kBlock - 1, "\r\n", "\r\n"},
      {"escape ends a block", kBlock - 1, "=", "=3D"},
      {"space ends the second block", 2 * kBlock - 1, " \r\n", "=20\r\n"},
      {"space is the final byte of a full block", kBlock - 1, " ", " "},
  };
  // The filler holds line ends, so the column count varies and soft breaks may fall anywhere near
  // the probe.
  for (const auto& c : cases) {
    std::string input;
    while (input.size() < c.position) input += "0123456789\r\n";
    // The loop leaves at least position bytes, so resize only cuts, and the probe starts exactly
    // at position.
    input.resize(c.position, 'k');
    input += c.probe;
    std::string out = EncodeOnce<QuotedPrintableEncoder>(input);
    // Dropping each "=\r\n" lets "=20\r\n" match even when the output reads "=20=\r\n\r\n".
    std::string joined;  // without soft breaks, which may fall near the probe
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out.compare(i, 3, "=\r\n") == 0)
        i += 2;
      else
        joined += out[i];
    }
    EXPECT_NE(joined.find(c.expectedInOutput), std::string::npos) << c.name;
    // The exact text near the probe is checked above; these two check the whole output's form and
    // that it decodes to the input.
    EXPECT_EQ(QuotedPrintableShapeError(out), "") << c.name;
    EXPECT_EQ(QuotedPrintableContentError(input, out), "") << c.name;
  }
}

TEST(QuotedPrintableEncoder, ReadsBoundedBlocksAndStopsAtTheByteCount) {
  std::string data(20000, 'p');
  CountingStream all(data);
  // 20000 / 72 = 277 full lines, each followed by a 3-character soft break. The last 56 letters
  // get none, for 20831 characters. The reads are 8192 + 8192 + 3616 = 20000, so no request passes
  // the block size or the data's end.
  EXPECT_EQ(QuotedPrintableEncoder().Encode(all).size(), 20000u + 3 * (20000 / 72));
  EXPECT_EQ(all.requests, (std::vector<std::size_t>{8192, 8192, 3616}));

  CountingStream part(data);
  part.SetPosition(100);
  // The count limits the read to 10 bytes from position 100, so the stream is left at 110.
  std::string out = QuotedPrintableEncoder().Encode(part, 10);
  EXPECT_EQ(out, "pppppppppp");
  EXPECT_EQ(part.Position(), 110);
  // Zero and negative counts give empty output and leave the position at 110.
  EXPECT_EQ(QuotedPrintableEncoder().Encode(part, 0), "");
  EXPECT_EQ(QuotedPrintableEncoder().Encode(part, -5), "");
  EXPECT_EQ(part.Position(), 110);
}

TEST(QuotedPrintableEncoder, StreamShorterThanItsSizeFails) {
  // The stream claims 9 bytes but holds 5, so the shortfall must surface as StreamError.
  ShortStream source("12345", 9);
  EXPECT_THROW(QuotedPrintableEncoder().Encode(source), StreamError);
}

// Thousands of strings from the bytes the encoder treats specially, some long
// enough to cross block boundaries.
TEST(QuotedPrintableEncoder, RandomSpecialTextKeepsShapeAndContent) {
  // These are the bytes that need escapes or decide the treatment of their neighbours, plus a few
  // plain ones.
  static const char kAlphabet[] = {'\r', '\n',   '\t',   ' ',    '=',    'a',  '~',
                                   '!',  '\x7f', '\x80', '\xe9', '\xff', '\0', '.'};
  std::mt19937 rng(20240305);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  std::uniform_int_distribution<std::size_t> shortLength(0, 300);
  std::uniform_int_distribution<std::size_t> longLength(8100, 17000);
  // One encoder serves every round, so any state left over from one Encode call would show up in a
  // later round's checks.
  QuotedPrintableEncoder encoder;
  for (int round = 0; round < 20000; ++round) {
    // Every 200th round is 8100 to 17000 bytes long, so it crosses one or two 8192-byte block
    // boundaries.
    std::size_t length = round % 200 == 0 ? longLength(rng) : shortLength(rng);
    std::string input(length, '\0');
    for (char& c : input) c = kAlphabet[pick(rng)];
    std::string out = encoder.Encode(input);
    std::string shape = QuotedPrintableShapeError(out);
    ASSERT_EQ(shape, "") << "round " << round;
    std::string content = QuotedPrintableContentError(input, out);
    ASSERT_EQ(content, "") << "round " << round;
  }
}

}  // namespace
}  // namespace quillo
