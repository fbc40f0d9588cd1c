#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coders/allocation_counter.h"
#include "coders/quoted_printable_body_encoder.h"

namespace quillo {
namespace {

constexpr std::size_t kMax = QuotedPrintableBodyEncoder::kMaxLineLength;

// Feeds text in pieces cut at the given offsets (ascending).
std::string EncodeInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  StringSink sink;
  QuotedPrintableBodyEncoder encoder(sink);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    encoder.Feed(text.substr(from, cut - from));
    from = cut;
  }
  encoder.Feed(text.substr(from));
  encoder.Finish();
  return sink.TakeText();
}

// What is wrong with the form of encoded text, or "": only CR LF line ends,
// lines of at most 76 characters, none ending in a blank or TAB, only
// printable ASCII, blank and TAB, and "=" only before two upper-case hex
// digits or a line end.
std::string ShapeError(std::string_view out) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i <= out.size(); ++i) {
    const bool end = i == out.size();
    if (end || out[i] == '\r' || out[i] == '\n') {
      if (!end && out.compare(i, 2, "\r\n") != 0) return "lone CR or LF at " + std::to_string(i);
      if (i - lineStart > kMax) return "line longer than 76 at " + std::to_string(lineStart);
      if (i > lineStart && (out[i - 1] == ' ' || out[i - 1] == '\t'))
        return "line ends in white space at " + std::to_string(i);
      lineStart = i + 2;
      ++i;
      continue;
    }
    const auto b = static_cast<unsigned char>(out[i]);
    if (b != ' ' && b != '\t' && (b < 33 || b > 126)) return "raw byte at " + std::to_string(i);
    if (b != '=') continue;
    auto hex = [&](std::size_t k) {
      return k < out.size() &&
             ((out[k] >= '0' && out[k] <= '9') || (out[k] >= 'A' && out[k] <= 'F'));
    };
    if (out.compare(i + 1, 2, "\r\n") == 0) continue;
    if (!hex(i + 1) || !hex(i + 2)) return "bare = at " + std::to_string(i);
  }
  return "";
}

TEST(QuotedPrintableBodyEncoder, EncodesLinesEscapesAndSoftBreaks) {
  const std::string a73(73, 'a'), a74(74, 'a'), a75(75, 'a'), a76(76, 'a'), a77(77, 'a');
  struct {
    const char* name;
    std::string input, expected;
  } cases[] = {
      {"empty", "", ""},
      {"plain line", "Hello, world!\r\n", "Hello, world!\r\n"},
      {"equals sign", "a=b", "a=3Db"},
      {"CR LF, lone LF and lone CR become CR LF", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd"},
      {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb"},
      {"empty lines", "\n\n\r\n", "\r\n\r\n\r\n"},
      {"blank inside a line stays", "a b\tc", "a b\tc"},
      {"blank before each kind of line end", "a \r\nb\t\nc \rd", "a=20\r\nb=09\r\nc=20\r\nd"},
      {"blank at the very end", "a ", "a=20"},
      {"TAB at the very end", "a\t", "a=09"},
      {"only blanks", "  \n", " =20\r\n"},
      {"controls, DEL and high bytes", std::string("\x00\x01\x7f\x80\xff", 5), "=00=01=7F=80=FF"},
      {"76 characters fit one line before a line end", a76 + "\n", a76 + "\r\n"},
      {"76 characters fit one line at the end", a76, a76},
      {"77 characters break after 75", a77 + "\n", a75 + "=\r\n" + "aa\r\n"},
      {"76 characters followed by more of the line", a76 + "b", a75 + "=\r\n" + "ab"},
      {"an escape may end at column 76 before a line end", a73 + "=\n", a73 + "=3D\r\n"},
      {"an escape that would end at 76 mid-line moves on", a73 + "=b", a73 + "=\r\n=3Db"},
      {"an escape never passes 76", a74 + "=\n", a74 + "=\r\n=3D\r\n"},
      {"a blank that ends a full line", a75 + " \n", a75 + "=\r\n=20\r\n"},
      {"a blank at column 76 mid-line", a75 + " b", a75 + "=\r\n b"},
      {"the count starts again after a line end", a75 + "\n" + a76, a75 + "\r\n" + a76},
      {"a soft break is not followed by a hard one", a75 + "\n", a75 + "\r\n"},
  };
  for (const auto& c : cases) {
    const std::string out = EncodeQuotedPrintableBody(c.input);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_EQ(ShapeError(out), "") << c.name;
  }
}

// Texts whose encoding turns on the bytes next to a cut.
std::vector<std::string> TrickyTexts() {
  std::vector<std::string> texts;
  for (std::size_t n : {72u, 73u, 74u, 75u, 76u, 77u, 150u, 151u, 152u}) {
    const std::string line(n, 'x');
    for (std::string_view tail : {" \r\n", "\t\n", " \r", "\r\n", "\n\r", " x", "=", "==\n",
                                  "\xe9 ", " ", "\r", "ab", "a\r\n"}) {
      texts.push_back(line + std::string(tail) + "y\r\n" + line);
    }
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  texts.push_back(all + all);
  return texts;
}

TEST(QuotedPrintableBodyEncoder, OutputDoesNotDependOnWhereBlocksAreCut) {
  for (const std::string& text : TrickyTexts()) {
    const std::string whole = EncodeQuotedPrintableBody(text);
    ASSERT_EQ(ShapeError(whole), "") << text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ASSERT_EQ(EncodeInPieces(text, {cut}), whole) << "cut at " << cut << " of " << text;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
    ASSERT_EQ(EncodeInPieces(text, everyByte), whole) << text;
    // Empty pieces change nothing either.
    ASSERT_EQ(EncodeInPieces(text, {0, 0, text.size() / 2, text.size() / 2}), whole);
  }
}

TEST(QuotedPrintableBodyEncoder, FinishStartsAFreshBody) {
  StringSink sink;
  QuotedPrintableBodyEncoder encoder(sink);
  encoder.Feed(std::string(70, 'a') + " ");
  encoder.Finish();
  encoder.Feed("\nb\r");
  encoder.Finish();
  encoder.Feed("\nc");
  encoder.Finish();
  // The pending blank is encoded as the body's end; the CR of the second body
  // does not swallow the LF of the third; the column starts at 0 again.
  EXPECT_EQ(sink.Text(), std::string(70, 'a') + "=20" + "\r\nb\r\n" + "\r\nc");
}

// A sink that keeps only the sizes of its pieces, a running hash of them and
// the longest line seen.
class RecordingSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    pieces.push_back(bytes.size());
    total += bytes.size();
    for (unsigned char c : bytes) {
      hash = (hash ^ c) * 1099511628211ull;
      column = c == '\n' ? 0 : column + 1;
      longest = std::max(longest, column);
    }
  }
  std::vector<std::size_t> pieces;
  uint64_t total = 0;
  uint64_t hash = 14695981039346656037ull;
  uint64_t column = 0;
  uint64_t longest = 0;
};

// A single line of 48 MiB, in blocks of an awkward size: output reaches the
// sink as it is made, in large pieces, and nothing is allocated meanwhile.
TEST(QuotedPrintableBodyEncoder, LongLineStreamsInConstantMemory) {
  constexpr std::size_t kBlock = 65536 + 37;
  constexpr std::size_t kBlocks = (48u << 20) / kBlock;
  std::string block(kBlock, 'a');
  std::mt19937 rng(76);
  for (char& c : block) {
    const unsigned r = rng() % 16;
    c = r == 0 ? '=' : r == 1 ? ' ' : r == 2 ? '\xc3' : static_cast<char>('a' + r);
  }
  RecordingSink sink;
  sink.pieces.reserve(4096);
  QuotedPrintableBodyEncoder encoder(sink);
  uint64_t fed = 0;
  uint64_t maxLag = 0;
  const uint64_t before = test::AllocationCount();
  for (std::size_t i = 0; i < kBlocks; ++i) {
    encoder.Feed(block);
    fed += block.size();
    // Each byte here makes at least one output character, so input not yet
    // seen by the sink is input the encoder still holds.
    maxLag = std::max<uint64_t>(maxLag, fed - std::min<uint64_t>(fed, sink.total));
  }
  const uint64_t allocated = test::AllocationCount() - before;
  const std::size_t piecesBeforeFinish = sink.pieces.size();
  encoder.Finish();
  EXPECT_EQ(allocated, 0u);
  EXPECT_GT(piecesBeforeFinish, 100u);
  EXPECT_LE(maxLag, 128u * 1024);
  for (std::size_t i = 0; i + 1 < sink.pieces.size(); ++i) {
    ASSERT_GE(sink.pieces[i], QuotedPrintableBodyEncoder::kPieceSize) << "piece " << i;
    ASSERT_LE(sink.pieces[i], 128u * 1024) << "piece " << i;
  }
  EXPECT_LE(sink.longest, kMax + 1);  // the characters of a line and its CR

  // The same text cut into blocks of another size gives the same bytes.
  RecordingSink other;
  QuotedPrintableBodyEncoder second(other);
  const std::string thrice = block + block + block;
  constexpr std::size_t kOtherBlock = 2 * kBlock - 4099;
  for (uint64_t at = 0; at < fed; at += kOtherBlock) {
    const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(kOtherBlock, fed - at));
    second.Feed(std::string_view(thrice).substr(at % kBlock, length));
  }
  second.Finish();
  EXPECT_EQ(other.total, sink.total);
  EXPECT_EQ(other.hash, sink.hash);
}

}  // namespace
}  // namespace quillo
