/*
 * Checks the attachment encoders and the registry that maps encoding names to them. FindEncoder
 * looks an entry up by name without regard to case; the entry creates the encoder and, through
 * PrepareHeaders, either picks the message's multipart Content-Type or leaves the message's own.
 * Encoders read a source Stream from its start and make one destination write per output line:
 * Base64 lines for MIME, and a begin line, length-prefixed lines and an end for UU and XX.
 * Attachment::EncodeAttachment picks the encoder from its message's encoding settings and names
 * the output after the attachment's file name.
 */
#include "message/attachment_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "coders/base64_encoder.h"
#include "coders/counting_stream.h"
#include "message/attachment_encoder_registry.h"
#include "message/message.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// A destination that keeps each write apart, so "one line, one write" shows.
class RecordingStream : public MemoryStream {
 public:
  // Keeps each call as its own string before passing the bytes on, so tests can compare the exact
  // sequence of writes as well as the joined Data().
  std::size_t Write(const void* buffer, std::size_t count) override {
    writes.emplace_back(static_cast<const char*>(buffer), count);
    return MemoryStream::Write(buffer, count);
  }
  std::vector<std::string> writes;
};

// A file with given bytes that lives as long as the object.
class TempFile {
 public:
  // Each object gets a fresh directory named from the process id and a counter shared by all
  // TempFiles, so two files of the same name never share a directory; the file inside keeps the
  // given name, which is what an attachment reports as its file name.
  TempFile(std::string_view name, std::string_view bytes)
      : dir_(std::filesystem::temp_directory_path() /
             ("quillo_att_" + std::to_string(::getpid()) + "_" + std::to_string(++counter_))) {
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / name).string();
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // remove_all with an error_code does not throw, so a failed cleanup never escapes from the
  // destructor.
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::string path_;
};

// Deterministic test data: byte i is (i * 131 + i / 7) & 0xFF, so one size always gives the same
// bytes, starting with NUL at i = 0 and varying over the octet range.
std::string Bytes(std::size_t n) {
  std::string data(n, '\0');
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return data;
}

// Base64 of the whole input cut into 76-character lines, each ended by CR LF.
std::vector<std::string> ExpectedMimeLines(const std::string& data) {
  // Encodes everything at once and slices the result into 76-character pieces; 57 input bytes make
  // 76 characters, so each full piece stands for 57 bytes, only the last may be shorter, and empty
  // input yields no lines at all.
  std::string whole;
  Base64EncodeAppend(whole, data);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < whole.size(); i += 76) lines.push_back(whole.substr(i, 76) + "\r\n");
  return lines;
}

// The UU-style block built line by line with the line encoder of the coders.
template <class LineEncoder>
std::vector<std::string> ExpectedUUWrites(const std::string& data, std::string_view header) {
  // Expected writes: the begin header, one write per 45-byte chunk (the loop relies on Encode
  // advancing the source's position), then the closing line as a single last write.
  std::vector<std::string> writes = {std::string(header)};
  LineEncoder encoder;
  ReadMemoryStream source(data);
  while (source.Position() < source.Size()) writes.push_back(encoder.Encode(source, 45) + "\r\n");
  // A line holding only the fill character is the zero-length line; it and end CR LF are expected
  // together in one write.
  writes.push_back(std::string(1, encoder.FillChar()) + "\r\nend\r\n");
  return writes;
}

std::unique_ptr<AttachmentEncoder> MakeUU(bool xx) {
  if (xx) return std::make_unique<XXAttachmentEncoder>();
  return std::make_unique<UUAttachmentEncoder>();
}

// Each spelling must return the very entry its upper-case form returns, compared by address and of
// the expected type, and every freshly created encoder starts with permission code 660 and no
// filename.
TEST(AttachmentEncoderRegistry, FindsTheStandardEntriesIgnoringCase) {
  struct {
    std::string_view name;
    const std::type_info& entry;
    const std::type_info& encoder;
  } cases[] = {
      {"MIME", typeid(MimeEncoderInfo), typeid(MimeAttachmentEncoder)},
      {"mime", typeid(MimeEncoderInfo), typeid(MimeAttachmentEncoder)},
      {"Mime", typeid(MimeEncoderInfo), typeid(MimeAttachmentEncoder)},
      {"uue", typeid(UUEncoderInfo), typeid(UUAttachmentEncoder)},
      {"XXE", typeid(XXEncoderInfo), typeid(XXAttachmentEncoder)},
      {"xXe", typeid(XXEncoderInfo), typeid(XXAttachmentEncoder)},
  };
  for (const auto& c : cases) {
    const AttachmentEncoderInfo& entry = FindEncoder(c.name);
    EXPECT_EQ(&entry, &FindEncoder(UpperAscii(c.name))) << c.name;
    EXPECT_EQ(typeid(entry), c.entry) << c.name;
    const auto encoder = entry.CreateEncoder();
    EXPECT_EQ(typeid(*encoder), c.encoder) << c.name;
    EXPECT_EQ(encoder->PermissionCode(), 660);
    EXPECT_EQ(encoder->Filename(), "");
  }
}

// Lookup matches the whole name apart from case: a trailing space, an empty name and UU, a prefix
// of UUE, all fail, and the MailError text ends with the name as given.
TEST(AttachmentEncoderRegistry, UnknownNamesFailWithTheName) {
  for (std::string_view name : {"QP", "", "MIME ", "UU"}) {
    try {
      FindEncoder(name);
      ADD_FAILURE() << "found " << name;
    } catch (const MailError& e) {
      EXPECT_EQ(std::string(e.what()), "Message encoder not found: " + std::string(name));
    }
  }
}

// An entry of a class of its own, to show the registry's entries decide both
// the encoder class and the header preparation.
class TaggingEncoder : public AttachmentEncoder {
 public:
  // Writes one line with the filename and the source's size, so the output shows that this encoder
  // ran and what the attachment passed to it.
  void Encode(Stream& source, Stream& destination) override {
    destination.WriteAll("tag " + Filename() + " " + std::to_string(source.Size()) + "\r\n");
  }
};
class TaggingInfo : public AttachmentEncoderInfo {
 public:
  // The base gets the factory for TaggingEncoder, so CreateEncoder on this entry yields one; the
  // fixed PrepareHeaders result makes its use in header building visible.
  TaggingInfo() : AttachmentEncoderInfo(&CreateAttachmentEncoder<TaggingEncoder>) {}
  std::string PrepareHeaders(const PartCounts&, const MimeBoundaries&) const override {
    return "x/tagged";
  }
};

TEST(AttachmentEncoderRegistry, RegisteredEntriesServeMessages) {
  AttachmentEncoderRegistry local;
  local.RegisterEncoder("one", std::make_unique<UUEncoderInfo>());
  // The second name differs only in case; the lookup below still returns the UU entry, so a later
  // duplicate does not replace the first.
  local.RegisterEncoder("ONE", std::make_unique<XXEncoderInfo>());
  EXPECT_EQ(typeid(local.FindEncoder("One")), typeid(UUEncoderInfo)) << "first name wins";
  EXPECT_THROW(local.FindEncoder("MIME"), MailError) << "a new registry starts empty";

  // Uses the free RegisterEncoder rather than the local registry, and the message set to the
  // lower-case name below finds the entry.
  RegisterEncoder("Tagging-Test", std::make_unique<TaggingInfo>());
  TempFile file("report.bin", "12345");
  Message message;
  message.SetAttachmentEncoding("tagging-test");
  EXPECT_EQ(message.AttachmentEncoding(), "tagging-test");
  Attachment& attachment = message.Parts().AddAttachment(file.Path());
  MemoryStream out;
  attachment.EncodeAttachment(out);
  // 5 is the size of "12345", and the name is the file's own name without its temporary directory.
  EXPECT_EQ(out.Data(), "tag report.bin 5\r\n");
  const HeaderList headers =
      message.BuildHeaders(HeaderCoding{}, [](const DateTime&) { return "d"; });
  EXPECT_EQ(headers.GetHeader("Content-Type"), "x/tagged");
  EXPECT_EQ(message.ContentType(), "") << "header generation only reads the message";
}

TEST(MimeAttachmentEncoder, WritesOneBase64LinePer57BytesWithOneWriteEach) {
  // 58368 bytes are one read block; the sizes around it cross into a second.
  for (std::size_t size : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 114u, 115u, 58368u, 58369u, 200000u}) {
    const std::string data = Bytes(size);
    ReadMemoryStream source(data);
    RecordingStream destination;
    MimeAttachmentEncoder encoder;
    encoder.Encode(source, destination);
    EXPECT_EQ(destination.writes, ExpectedMimeLines(data)) << size;
  }

  const std::string data58 = Bytes(58);
  ReadMemoryStream source(data58);
  RecordingStream destination;
  MimeAttachmentEncoder().Encode(source, destination);
  // 58 bytes make one full line, 76 characters plus CR LF = 78, then 1 leftover byte that becomes
  // 2 characters plus "==" padding and CR LF, 6 octets.
  ASSERT_EQ(destination.writes.size(), 2u);
  EXPECT_EQ(destination.writes[0].size(), 78u);
  EXPECT_EQ(destination.writes[1].size(), 6u);
  EXPECT_EQ(destination.writes[1].substr(2), "==\r\n");
}

TEST(UUAttachmentEncoder, WritesBeginLinesOfLengthCharacterFillLineAndEnd) {
  // Empty input still yields the begin line and the zero-length line; "Cat" is one 3-byte line
  // whose first character encodes the length 3.
  struct {
    std::string_view data;
    std::vector<std::string> uue;
    std::vector<std::string> xxe;
  } cases[] = {
      {"", {"begin 660 a.txt\r\n", "`\r\nend\r\n"}, {"begin 660 a.txt\r\n", "+\r\nend\r\n"}},
      {"Cat",
       {"begin 660 a.txt\r\n", "#0V%T\r\n", "`\r\nend\r\n"},
       {"begin 660 a.txt\r\n", "1Eq3o\r\n", "+\r\nend\r\n"}},
  };
  for (const auto& c : cases) {
    for (bool xx : {false, true}) {
      ReadMemoryStream source(c.data);
      RecordingStream destination;
      std::unique_ptr<AttachmentEncoder> encoder = MakeUU(xx);
      encoder->SetFilename("a.txt");
      encoder->Encode(source, destination);
      EXPECT_EQ(destination.writes, xx ? c.xxe : c.uue) << c.data << (xx ? " xxe" : " uue");
    }
  }

  // 45 bytes fill exactly one line and 46 spill a single byte into a second; 46080 is 1024 full
  // lines and 46081 adds a line holding one byte.
  for (std::size_t size : {10u, 45u, 46u, 90u, 46080u, 46081u, 100000u}) {
    const std::string data = Bytes(size);
    for (bool xx : {false, true}) {
      ReadMemoryStream source(data);
      RecordingStream destination;
      std::unique_ptr<AttachmentEncoder> encoder = MakeUU(xx);
      encoder->SetFilename("a.txt");
      encoder->Encode(source, destination);
      const auto expected = xx ? ExpectedUUWrites<XXEncoder>(data, "begin 660 a.txt\r\n")
                               : ExpectedUUWrites<UUEncoder>(data, "begin 660 a.txt\r\n");
      ASSERT_EQ(destination.writes, expected) << size;
      // 10 bytes make 4 groups of 4 characters, plus the length character gives 17 and CR LF 19;
      // the length character is '*' (32 + 10) for UU and '8', index 10 of the XX alphabet.
      if (size == 10) {
        EXPECT_EQ(destination.writes[1].size(), 17u + 2);
        EXPECT_EQ(destination.writes[1][0], xx ? '8' : '*');
      }
      // A full 45-byte line is 15 groups, 60 characters, after its length character: 61 plus CR
      // LF.
      if (size == 45 || size == 46) {
        EXPECT_EQ(destination.writes[1].substr(0, 1), xx ? "h" : "M");
        EXPECT_EQ(destination.writes[1].size(), 61u + 2);
      }
      // The 46th byte sits alone: length character, one padded group of 4 and CR LF make 7 octets,
      // and the group's last two characters carry only zero bits, so they are the fill character.
      if (size == 46) {
        const std::string& last = destination.writes[2];
        ASSERT_EQ(last.size(), 7u);
        EXPECT_EQ(last[0], xx ? '-' : '!');
        EXPECT_EQ(last.substr(3), xx ? "++\r\n" : "``\r\n");
      }
    }
  }
}

TEST(UUAttachmentEncoder, PermissionAndFilenameGoIntoTheBeginLine) {
  ReadMemoryStream source("");
  MemoryStream destination;
  UUAttachmentEncoder encoder;
  encoder.SetPermissionCode(644);
  encoder.SetFilename("x.bin");
  encoder.Encode(source, destination);
  EXPECT_EQ(destination.Data(), "begin 644 x.bin\r\n`\r\nend\r\n");
}

// The encoder starts from the beginning whatever the source's position: with the source at 60 of
// 100, the output equals the Base64 of all 100 bytes.
TEST(AttachmentEncoder, EncodesFromTheStartAndReportsShortSources) {
  const std::string data = Bytes(100);
  ReadMemoryStream moved(data);
  moved.SetPosition(60);
  MemoryStream fromStart;
  MimeAttachmentEncoder().Encode(moved, fromStart);
  MemoryStream expected;
  for (const auto& line : ExpectedMimeLines(data)) expected.WriteAll(line);
  EXPECT_EQ(fromStart.Data(), expected.Data());

  // ShortStream gets the 100 bytes and 200 as its second argument; both encoders must throw
  // StreamError rather than return normally.
  testing::ShortStream truncated(data, 200);
  MemoryStream ignored;
  EXPECT_THROW(MimeAttachmentEncoder().Encode(truncated, ignored), StreamError);
  testing::ShortStream truncatedUU(data, 200);
  EXPECT_THROW(UUAttachmentEncoder().Encode(truncatedUU, ignored), StreamError);
}

// For a missing path EncodeFile throws FileOpenError before writing anything, not even the UU
// begin line.
TEST(AttachmentEncoder, EncodesFilesAndLeavesNothingForAMissingOne) {
  const std::string data = Bytes(1000);
  TempFile file("data.bin", data);
  MemoryStream out;
  MimeAttachmentEncoder().EncodeFile(file.Path(), out);
  std::string expected;
  for (const auto& line : ExpectedMimeLines(data)) expected += line;
  EXPECT_EQ(out.Data(), expected);

  MemoryStream nothing;
  UUAttachmentEncoder encoder;
  EXPECT_THROW(encoder.EncodeFile(file.Path() + ".missing", nothing), FileOpenError);
  EXPECT_EQ(nothing.Data(), "");
}

// The encoder follows the owning message: MIME by default, UU after SetEncoding(meUU), and XX once
// the encoder name is set to XXE although the encoding is still meUU.
TEST(Attachment, EncodesThroughTheMessagesEncoderUnderItsFileName) {
  TempFile file("photo.jpg", "Cat");
  Message message;
  Attachment& attachment = message.Parts().AddAttachment(file.Path());
  ASSERT_EQ(attachment.AttachmentFileName(), "photo.jpg");

  MemoryStream mime;
  attachment.EncodeAttachment(mime);
  // The 3 bytes of "Cat" fill one Base64 group exactly, so no padding follows.
  EXPECT_EQ(mime.Data(), "Q2F0\r\n");

  message.SetEncoding(MessageEncoding::meUU);
  MemoryStream uue;
  attachment.EncodeAttachment(uue);
  EXPECT_EQ(uue.Data(), "begin 660 photo.jpg\r\n#0V%T\r\n`\r\nend\r\n");

  message.SetAttachmentEncoding("XXE");
  // The begin line carries the attachment's current file name, so renaming changes it while the
  // file path stays.
  attachment.SetAttachmentFileName("renamed.jpg");
  MemoryStream xxe;
  attachment.EncodeAttachment(xxe);
  EXPECT_EQ(xxe.Data(), "begin 660 renamed.jpg\r\n1Eq3o\r\n+\r\nend\r\n");

  // Adding an attachment for a path that does not exist succeeds; the error comes only on
  // encoding, with nothing written.
  Attachment& missing = message.Parts().AddAttachment(file.Path() + ".gone");
  MemoryStream nothing;
  EXPECT_THROW(missing.EncodeAttachment(nothing), FileOpenError);
  EXPECT_EQ(nothing.Data(), "");
}

// Only the counts from CountParts reach PrepareHeaders; the MIME entry returns empty when the
// message's own ContentType should stand, and UU and XX return empty for every case here.
TEST(MimeEncoderInfo, PrepareHeadersPicksTheMultipartTypeByTheCounts) {
  // T text part, A attachment, R attachment with a Content-ID.
  const MimeBoundaries boundaries{"=_m", "=_r", "=_a"};
  const std::string related = "multipart/related; type=\"multipart/alternative\"; boundary=\"=_r\"";
  struct {
    std::string_view parts;
    std::string expected;
  } cases[] = {
      {"", "text/own"},
      {"T", "multipart/alternative; boundary=\"=_m\""},
      {"TT", "multipart/alternative; boundary=\"=_m\""},
      {"A", "multipart/mixed; boundary=\"=_m\""},
      {"TAT", "multipart/mixed; boundary=\"=_m\""},
      {"R", related},
      {"ARA", related},
      {"TR", related},
  };
  for (const auto& c : cases) {
    Message message;
    message.SetContentType("text/own");
    for (char kind : c.parts) {
      if (kind == 'T') {
        message.Parts().AddTextPart();
      } else {
        Attachment& a = message.Parts().AddAttachment("f.bin");
        if (kind == 'R') a.ExtraHeaders().SetHeader("Content-ID", "<id@x>");
      }
    }
    const PartCounts counts = message.Parts().CountParts();
    const std::string type = FindEncoder("MIME").PrepareHeaders(counts, boundaries);
    // Any attachment with a Content-ID makes the type related on the second boundary; otherwise
    // any attachment gives mixed and text parts alone give alternative, both on the first; no
    // parts returns empty, leaving text/own.
    EXPECT_EQ(type.empty() ? message.ContentType() : type, c.expected) << c.parts;
    EXPECT_EQ(FindEncoder("UUE").PrepareHeaders(counts, boundaries), "") << c.parts;
    EXPECT_EQ(FindEncoder("XXE").PrepareHeaders(counts, boundaries), "") << c.parts;
  }
}

}  // namespace
}  // namespace quillo
