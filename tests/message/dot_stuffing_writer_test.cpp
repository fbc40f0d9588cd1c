#include "message/dot_stuffing_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "support/recording_sink.h"

namespace quillo {
namespace {

using test::RecordingSink;

// The filter over a sink that keeps what it is given.
struct Filtered {
  explicit Filtered(std::size_t bufferSize = 32768) : writer(sink, bufferSize) {}
  RecordingSink sink;
  DotStuffingWriter writer;
};

// Everything sent for writes made one after the other.
std::string FilterWrites(const std::vector<std::string>& writes) {
  Filtered f;
  for (const std::string& bytes : writes) f.writer.Write(bytes);
  f.writer.Finish();
  return f.sink.Text();
}

struct WritesCase {
  const char* name;
  std::vector<std::string> writes;
  std::string wire;
};

TEST(DotStuffingWriter, StuffsLineStartsAndMendsBareBreaksAcrossWrites) {
  const WritesCase cases[] = {
      {"a dot at the very start", {".x\r\n"}, "..x\r\n"},
      {"a dot line", {".\r\n"}, "..\r\n"},
      {"only the first dot of a line", {"..x\r\n.y.z\r\n"}, "...x\r\n..y.z\r\n"},
      {"a dot after a blank is left", {" .x\r\n"}, " .x\r\n"},
      {"a dot inside a line is left", {"a.\r\n"}, "a.\r\n"},
      {"a write in mid-line is no line start", {"a", ".b\r\n"}, "a.b\r\n"},
      {"a line start carries over to the next write", {"a\r\n", ".b\r\n"}, "a\r\n..b\r\n"},
      {"a bare LF is mended", {"a\nb"}, "a\r\nb"},
      {"a bare CR is mended", {"a\rb"}, "a\r\nb"},
      {"a bare LF starts a line", {"a\n.b"}, "a\r\n..b"},
      {"a bare CR starts a line", {"a\r.b"}, "a\r\n..b"},
      {"CR LF split over two writes", {"a\r", "\n.b"}, "a\r\n..b"},
      {"a CR ending a write, then no LF", {"a\r", ".b"}, "a\r\n..b"},
      {"CR CR LF", {"a\r\r\nb"}, "a\r\n\r\nb"},
      {"LF CR is two breaks", {"a\n\rb"}, "a\r\n\r\nb"},
      {"LF LF", {"\n\n"}, "\r\n\r\n"},
      {"the end-of-data line cannot be smuggled",
       {"x\r\n", "\n.\r", "MAIL FROM:<e@x>\r\n"},
       "x\r\n\r\n..\r\nMAIL FROM:<e@x>\r\n"},
      {"NUL and other bytes pass", {std::string("a\0\xff.", 4)}, std::string("a\0\xff.", 4)},
      {"empty writes send nothing", {"", ""}, ""},
  };
  for (const WritesCase& c : cases) {
    EXPECT_EQ(FilterWrites(c.writes), c.wire) << c.name;
  }
}

TEST(DotStuffingWriter, WriteLineEndsEveryLineOnce) {
  Filtered f;
  f.writer.WriteLines(LineList{".", "a\r", "", "b\n"});
  f.writer.WriteLine(".c");
  f.writer.Finish();
  // "a\r" and "b\n": the bare break and then the line's own CR LF.
  EXPECT_EQ(f.sink.Text(), "..\r\na\r\n\r\n\r\nb\r\n\r\n..c\r\n");
}

// However a byte stream is cut into writes, the wire is the same; and the
// wire has CR and LF only as CR LF, with no line holding a single dot.
TEST(DotStuffingWriter, OutputDoesNotDependOnHowWritesAreCut) {
  std::mt19937 random(20240601);
  const std::string alphabet = "..\r\r\n\nab ";
  for (int round = 0; round < 300; ++round) {
    std::string input(std::uniform_int_distribution<std::size_t>(0, 60)(random), 'x');
    for (char& c : input) c = alphabet[random() % alphabet.size()];
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < input.size();) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(0, 5)(random);
      pieces.push_back(input.substr(at, n));
      at += n;
    }
    const std::string whole = FilterWrites({input});
    ASSERT_EQ(FilterWrites(pieces), whole) << testing::PrintToString(input);
    for (std::size_t i = 0; i < whole.size(); ++i) {
      const bool pairedCr = whole[i] != '\r' || (i + 1 < whole.size() && whole[i + 1] == '\n');
      const bool pairedLf = whole[i] != '\n' || (i > 0 && whole[i - 1] == '\r');
      ASSERT_TRUE(pairedCr && pairedLf) << testing::PrintToString(input);
    }
    EXPECT_EQ(("\r\n" + whole + "\r\n").find("\r\n.\r\n"), std::string::npos)
        << testing::PrintToString(input);
  }
}

TEST(DotStuffingWriter, SendsFullBuffersAndTheRestWithTheTrailer) {
  Filtered f(4);
  f.writer.Write("0123456");
  EXPECT_EQ(f.sink.Text(), "0123");
  f.writer.Write("789");
  EXPECT_EQ(f.sink.Text(), "01234567");
  EXPECT_EQ(f.sink.Writes(), 2);
  f.writer.Finish(".\r\n");
  EXPECT_EQ(f.sink.Text(), "0123456789.\r\n");
  EXPECT_EQ(f.sink.Writes(), 3);
}

// A buffer that the last write fills to the brim still waits, so that the
// end-of-data line never leaves alone.
TEST(DotStuffingWriter, AFullBufferWaitsForMoreOutputOrTheTrailer) {
  Filtered f(4);
  f.writer.Write("0123");
  EXPECT_EQ(f.sink.Writes(), 0);
  f.writer.Finish(".\r\n");
  EXPECT_EQ(f.sink.Text(), "0123.\r\n");
  EXPECT_EQ(f.sink.Writes(), 1);
}

// A block of whole lines goes out as its lines would one by one; a CR that
// ends it pairs with no LF of a later write.
TEST(DotStuffingWriter, WriteLineBlockSendsWhatWriteLineSends) {
  const std::string blocks[] = {".a\r\nb\n\n.\r", "\n.c\r\n"};
  Filtered byBlock;
  for (const std::string& block : blocks) byBlock.writer.WriteLineBlock(block);
  byBlock.writer.Finish();
  Filtered byLine;
  for (const std::string& block : blocks) {
    LineList lines;
    lines.AdoptText(block);
    byLine.writer.WriteLines(lines);
  }
  byLine.writer.Finish();
  EXPECT_EQ(byBlock.sink.Text(), byLine.sink.Text());
  EXPECT_EQ(byBlock.sink.Text(), "..a\r\nb\r\n\r\n..\r\n\r\n..c\r\n");
}

TEST(DotStuffingWriter, FinishWithNothingGatheredSendsNothing) {
  Filtered f;
  f.writer.Finish();
  EXPECT_EQ(f.sink.Writes(), 0);
}

TEST(DotStuffingWriter, DropsWhatIsNotWrittenWhenItEnds) {
  RecordingSink sink;
  {
    DotStuffingWriter writer(sink, 8);
    writer.Write("0123456789");
  }
  EXPECT_EQ(sink.Text(), "01234567");
}

TEST(DotStuffingWriter, ProducedCountsTheFilteredBytesButNotTheTrailer) {
  Filtered f(4);
  f.writer.WriteLine(".abc");
  f.writer.Write("");
  EXPECT_EQ(f.writer.Produced(), 7u);
  f.writer.Write("x\ny");
  f.writer.Finish(".\r\n");
  EXPECT_EQ(f.writer.Produced(), 11u);
  EXPECT_EQ(f.sink.Text(), "..abc\r\nx\r\ny.\r\n");
}

}  // namespace
}  // namespace quillo
