#include "app/body_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app_errors.h"
#include "message/body_plan.h"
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

// Every block of a source, each checked against the LineSource contract: it
// ends with a line end, or it is a piece of a long line (no line end in it,
// at most the block size); no block is much larger than the block size; a CR
// that ends a block has no LF at the front of the next one.
Lines Blocks(LineSource& source, std::size_t blockSize) {
  Lines blocks;
  for (std::string_view block = source.NextBlock(); !block.empty(); block = source.NextBlock()) {
    const std::string shown = testing::PrintToString(block);
    if (block.back() != '\n' && block.back() != '\r') {
      EXPECT_EQ(block.find_first_of("\r\n"), std::string_view::npos) << shown;
      EXPECT_LE(block.size(), blockSize) << shown;
    }
    EXPECT_LE(block.size(), blockSize + 2) << shown;
    if (!blocks.empty() && blocks.back().back() == '\r') {
      EXPECT_NE(block.front(), '\n') << shown;
    }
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
  // The program's reason needs the path as typed and the system's reason.
  try {
    OpenBodyFile(path);
  } catch (const InputFileError& e) {
    EXPECT_EQ(e.Path(), path);
    EXPECT_EQ(e.Number(), ENOENT);
    EXPECT_EQ(std::string(e.what()),
              "cannot read body file " + path + ": No such file or directory");
  }
  try {
    OpenBodyFile("/tmp");
  } catch (const InputFileError& e) {
    EXPECT_EQ(e.Number(), EISDIR);
  }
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
      const Lines blocks = Blocks(*source, blockSize);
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
  const Lines first = Blocks(*source, 4);
  source->Rewind();
  EXPECT_EQ(Blocks(*source, 4), first);
  source->Rewind();
  source->NextBlock();
  source->Rewind();
  EXPECT_EQ(Blocks(*source, 4), first);
}

// A message whose body is read from the file while it is written puts the
// same bytes on the wire as the same lines held in Body, in every layout
// that writes the body, however small the blocks (so long lines come in
// pieces, cut inside Shift_JIS characters and between a katakana and its
// voiced mark too).
TEST(BodyFile, AMessageWritesTheFileAsItWritesTheLines) {
  const std::string text =
      ".first\r\nplain\n\n.\r\x82\xa0\x82\xa2 \xb6\xde\xca\xdf=x\xf0\x41\x81\n" +
      std::string(150, 'y') + " \r\nlast \x1b$B";
  TempFile file(text);
  TempFile attachment("attached bytes");
  enum Layout { kPlain, kNoEncode, kIso2022Jp, kQuotedPrintable, kAttachment };
  for (Layout layout : {kPlain, kNoEncode, kIso2022Jp, kQuotedPrintable, kAttachment}) {
    for (std::size_t blockSize : {1, 2, 3, 5, 64}) {
      std::string wires[2];
      BodyScanResult scans[2];
      for (bool streamed : {false, true}) {
        Message message;
        message.From().SetAddress("a@example.org");
        message.Recipients().Add().SetAddress("b@example.net");
        message.SetDate(DateTime::FromCivil(2024, 6, 1, 12));
        if (streamed) {
          message.SetBodySource(OpenBodyFile(file.Path(), blockSize));
        } else {
          message.SetBody(SplitBodyText(text));
        }
        if (layout == kNoEncode) message.SetNoEncode(true);
        if (layout == kAttachment) message.Parts().AddAttachment(attachment.Path());
        StringSink sink;
        MessageClient client(sink);
        // The same boundaries for both ways of reading the body.
        client.SetRandomSource(
            [](unsigned char* bytes, std::size_t count) { std::fill(bytes, bytes + count, 0); });
        if (layout == kIso2022Jp) client.SetBodyTransfer(HeaderTransfer::iso2022jp);
        if (layout == kQuotedPrintable) {
          client.SetBodyPlan(BodyPlan{BodyEncoding::kQuotedPrintable, "Shift_JIS", 0});
        }
        client.WriteMessage(message);
        // Twice: a second message from the same source starts at its first line.
        client.WriteMessage(message);
        client.Finish();
        wires[streamed] = sink.Text();
        scans[streamed] = ScanMessageBody(message);
      }
      EXPECT_EQ(wires[1], wires[0]) << "layout " << layout << " block " << blockSize;
      EXPECT_EQ(scans[1], scans[0]) << "layout " << layout << " block " << blockSize;
      EXPECT_NE(wires[0].find("..first\r\nplain\r\n\r\n..\r\n"), std::string::npos) << wires[0];
    }
  }
}

// A pipe whose write end a thread fills with bytes and then closes.
class FilledPipe {
 public:
  explicit FilledPipe(std::string bytes) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    read_ = ends[0];
    writer_ = std::thread([fd = ends[1], bytes = std::move(bytes)] {
      for (std::string_view rest(bytes); !rest.empty();) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      close(fd);
    });
  }
  ~FilledPipe() {
    writer_.join();
    close(read_);
  }
  int ReadEnd() const { return read_; }

 private:
  int read_ = -1;
  std::thread writer_;
};

std::size_t EntriesIn(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// A regular file is scanned block by block: the scan is the one its line
// blocks give, whatever the blocks cut.
TEST(BodyFile, RegularFileScanIsTheScanOfItsBlocks) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::string many;
  for (int i = 0; many.size() < 3 * page; ++i) many += "line " + std::to_string(i) + "\r\n";
  const struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"one line without an end", "x"},
      {"CR LF cut by a block", std::string(page - 1, 'a') + "\r\n-b\n"},
      {"CR at the end", many + "tail\r"},
      {"8-bit and boundary-like lines", many + "--=_p\n\xC3\xA9\n--=_q\r\n" + many},
      {"a NUL ends the text", many + "--=_kept\n" + std::string(1, '\0') + "\xff--=_gone\n"},
      {"a line longer than a block", std::string(2 * page + 7, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.text);
    std::optional<BodyScanResult> scanned;
    std::unique_ptr<LineSource> source =
        OpenBodyInput(file.Path(), -1, 1000, kNoTimeLimit, &scanned);
    ASSERT_TRUE(scanned.has_value());
    const BodyScanResult expected = ScanLineSource(*source);
    EXPECT_EQ(*scanned, expected);
    const int fd = open(file.Path().c_str(), O_RDONLY);
    EXPECT_EQ(ScanRegularFile(fd, c.text.size(), file.Path(), page), expected);
    close(fd);
  }
}

// A file shorter than the size it had at open is a changed file, not a scan
// of what is left.
TEST(BodyFile, RegularFileCutBeforeItsScanIsChanged) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const struct Case {
    const char* name;
    std::size_t size;        // what the file holds
    std::size_t sizeAtOpen;  // what it held when it was opened
  } cases[] = {
      {"cut within a block", 3 * page + 100, 3 * page + 110},
      {"cut by whole blocks", 3 * page, 8 * page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(std::string(c.size, 'x'));
    const int fd = open(file.Path().c_str(), O_RDONLY);
    for (std::size_t block : {page, kBodyFileBlockSize}) {
      EXPECT_THROW(ScanRegularFile(fd, c.sizeAtOpen, file.Path(), block), BodyFileChanged);
    }
    close(fd);
  }
}

// Standard input is read to its end into a file that no name leads to, and
// that file is read from its start like any body file.
TEST(BodyFile, StandardInputIsKeptInAnUnlinkedFile) {
  char folder[] = "/tmp/quillo-spool-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // More than one read and one block, with bytes of every kind.
  std::string bytes;
  for (int i = 0; bytes.size() < 3 * kBodyFileBlockSize; ++i) {
    bytes += ".line " + std::to_string(i) + "\r\n\xff\x80 lone LF\n";
  }
  {
    FilledPipe pipe(bytes);
    Descriptor spool = SpoolToUnlinkedFile(pipe.ReadEnd(), folder);
    EXPECT_EQ(EntriesIn(folder), 0u) << "the file has no name in the folder";
    EXPECT_EQ(lseek(spool.Get(), 0, SEEK_CUR), 0);
    std::string back(bytes.size() + 1, '\0');
    EXPECT_EQ(read(spool.Get(), back.data(), back.size()), static_cast<ssize_t>(bytes.size()));
    back.resize(bytes.size());
    EXPECT_TRUE(back == bytes);
  }
  {
    // The scan made while keeping it is the one a pass over the kept file
    // makes, up to a NUL byte that ends the text.
    const std::string withNul = bytes + "--=_tail\n8-bit \xC3\xA9" + std::string(1, '\0') + "gone";
    FilledPipe pipe(withNul);
    std::optional<BodyScanResult> scanned;
    std::unique_ptr<LineSource> source =
        OpenBodyInput("-", pipe.ReadEnd(), 1000, kNoTimeLimit, &scanned);
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(*scanned, ScanLineSource(*source));
    EXPECT_EQ(scanned->boundaryLines, std::vector<std::string>{"--=_tail"});
  }
  {
    FilledPipe pipe(bytes);
    std::unique_ptr<LineSource> source = OpenBodyInput("-", pipe.ReadEnd(), 1000);
    std::string joined;
    for (const std::string& block : Blocks(*source, 1000)) joined += block;
    LineList lines;
    lines.AdoptText(joined);
    EXPECT_EQ(lines, SplitBodyText(bytes));
    source->Rewind();
    EXPECT_FALSE(source->NextBlock().empty()) << "read again from the start";
  }
  // A folder where no file can be made, and an input that cannot be read.
  FilledPipe pipe("x");
  try {
    SpoolToUnlinkedFile(pipe.ReadEnd(), "/nonexistent/folder");
    ADD_FAILURE() << "no InputFileError";
  } catch (const InputFileError& e) {
    EXPECT_EQ(e.FileRole(), InputFileError::Role::kSpool);
    EXPECT_EQ(std::string(e.what()),
              "cannot keep standard input in a temporary file in /nonexistent/folder: No such "
              "file or directory");
  }
  const int writeOnly = open("/dev/null", O_WRONLY);
  try {
    SpoolToUnlinkedFile(writeOnly, folder);
    ADD_FAILURE() << "no InputFileError";
  } catch (const InputFileError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read standard input: Bad file descriptor");
  }
  close(writeOnly);
  EXPECT_EQ(EntriesIn(folder), 0u);
  rmdir(folder);
}

}  // namespace
}  // namespace quillo
