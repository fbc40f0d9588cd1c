#include "app/body_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "message/dot_stuffing_writer.h"
#include "message/message.h"
#include "message/message_client.h"
#include "util/byte_sink.h"
#include "util/errors.h"

namespace quillo {
namespace {

using Lines = std::vector<std::string>;

// A file with the given bytes that lives as long as the object.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    int fd = mkstemp(path_);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::remove(path_); }
  std::string Path() const { return path_; }

 private:
  char path_[32] = "/tmp/quillo-body-XXXXXX";
};

// Every block of a source, each checked to end with the end of a line.
Lines Blocks(LineSource& source) {
  Lines blocks;
  for (std::string_view block = source.NextBlock(); !block.empty(); block = source.NextBlock()) {
    EXPECT_TRUE(block.back() == '\n' || block.back() == '\r') << testing::PrintToString(block);
    blocks.emplace_back(block);
  }
  return blocks;
}

// The DATA bytes of lines written one by one, and of the same body's blocks.
std::string WireOfLines(const LineList& lines) {
  StringSink sink;
  DotStuffingWriter writer(sink, 7);
  writer.WriteLines(lines);
  writer.Finish();
  return sink.Text();
}

std::string WireOfBlocks(const Lines& blocks) {
  StringSink sink;
  DotStuffingWriter writer(sink, 7);
  for (const std::string& block : blocks) writer.WriteLineBlock(block);
  writer.Finish();
  return sink.Text();
}

const struct LineRulesCase {
  std::string bytes;
  Lines lines;
} kLineRules[] = {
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

TEST(BodyFile, LineRules) {
  for (const auto& c : kLineRules) {
    EXPECT_EQ(SplitBodyText(c.bytes).ToVector(), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST(BodyFile, ReadsFileAndReportsMissingOne) {
  std::string path;
  {
    TempFile file("one\r\ntwo");
    path = file.Path();
    EXPECT_EQ(ReadBodyFile(path).ToVector(), (Lines{"one", "two"}));
  }
  EXPECT_THROW(ReadBodyFile(path), FileOpenError);
  EXPECT_THROW(ReadBodyFile("/tmp"), FileOpenError);
  EXPECT_THROW(OpenBodyFile(path), FileOpenError);
  EXPECT_THROW(OpenBodyFile("/tmp"), FileOpenError);
}

// However small the blocks, the file's blocks hold exactly the lines of the
// whole text, and the writer turns them into the same DATA bytes as the lines.
TEST(BodyFile, BlocksHoldTheSameLinesAsTheWholeText) {
  std::vector<std::string> inputs;
  for (const auto& c : kLineRules) inputs.push_back(c.bytes);
  inputs.push_back("a\r");
  inputs.push_back(std::string(300, 'x') + "\r\n.y\r");
  std::mt19937 random(20240614);
  const std::string alphabet("\r\n..ab \0", 8);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 40, ' ');
    for (char& c : bytes) c = alphabet[random() % (round % 2 == 0 ? 7 : alphabet.size())];
    inputs.push_back(bytes);
  }
  for (const std::string& bytes : inputs) {
    TempFile file(bytes);
    const LineList whole = SplitBodyText(bytes);
    for (std::size_t blockSize : {1, 2, 3, 5, 64}) {
      std::unique_ptr<LineSource> source = OpenBodyFile(file.Path(), blockSize);
      const Lines blocks = Blocks(*source);
      std::string joined;
      for (const std::string& block : blocks) joined += block;
      LineList lines;
      lines.AdoptText(joined);
      ASSERT_EQ(lines, whole) << testing::PrintToString(bytes) << " block " << blockSize;
      ASSERT_EQ(WireOfBlocks(blocks), WireOfLines(whole))
          << testing::PrintToString(bytes) << " block " << blockSize;
    }
  }
}

TEST(BodyFile, RewindStartsAgainAtTheFirstLine) {
  TempFile file("one\ntwo\r\nthree");
  std::unique_ptr<LineSource> source = OpenBodyFile(file.Path(), 4);
  const Lines first = Blocks(*source);
  source->Rewind();
  EXPECT_EQ(Blocks(*source), first);
  source->Rewind();
  source->NextBlock();
  source->Rewind();
  EXPECT_EQ(Blocks(*source), first);
}

// A message whose body is read from the file while it is written puts the
// same bytes on the wire as the same lines held in Body, in every layout
// that writes the body.
TEST(BodyFile, AMessageWritesTheFileAsItWritesTheLines) {
  const std::string text = ".first\r\nplain\n\n.\rlast \x1b$B";
  TempFile file(text);
  TempFile attachment("attached bytes");
  enum Layout { kPlain, kNoEncode, kIso2022Jp, kAttachment };
  for (Layout layout : {kPlain, kNoEncode, kIso2022Jp, kAttachment}) {
    std::string wires[2];
    for (bool streamed : {false, true}) {
      Message message;
      message.From().SetAddress("a@example.org");
      message.Recipients().Add().SetAddress("b@example.net");
      message.SetDate(DateTime::FromCivil(2024, 6, 1, 12));
      if (streamed) {
        message.SetBodySource(OpenBodyFile(file.Path(), 3));
      } else {
        message.SetBody(SplitBodyText(text));
      }
      if (layout == kNoEncode) message.SetNoEncode(true);
      if (layout == kAttachment) message.Parts().AddAttachment(attachment.Path());
      StringSink sink;
      MessageClient client(sink);
      if (layout == kIso2022Jp) client.SetBodyTransfer(HeaderTransfer::iso2022jp);
      client.WriteMessage(message);
      // Twice: a second message from the same source starts at its first line.
      client.WriteMessage(message);
      client.Finish();
      wires[streamed] = sink.Text();
    }
    EXPECT_EQ(wires[1], wires[0]) << "layout " << layout;
    EXPECT_NE(wires[0].find("..first\r\nplain\r\n\r\n..\r\n"), std::string::npos) << wires[0];
  }
}

}  // namespace
}  // namespace quillo
