/*
 * Tests MessageClient writing messages into memory. It covers plain bodies with dot-stuffing and
 * line-end normalisation, headers-only and NoEncode output, and a failed write that sends nothing.
 * It covers byte counts, status texts, charset conversion, block-sized writes, the multipart
 * layouts, attachment header parameters, single text parts, boundary redraws and size estimates.
 * Writer pairs a RecordingSink with a client whose random bytes are all zero, so the three
 * boundaries are the fixed strings declared below. AttachmentDir supplies real files for
 * attachments, and ContentOf, Lines and Boundary build the expected output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message/body_plan.h"
#include "message/message.h"
#include "message/message_client.h"
#include "message/mime_boundaries.h"
#include "support/recording_sink.h"
#include "util/byte_sink.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::RecordingSink;

// A directory of attachment files that lives as long as the object.
class AttachmentDir {
 public:
  // The process ID plus a per-process counter gives each object its own directory, so tests
  // sharing the temp area do not touch one another's files.
  AttachmentDir()
      : dir_(std::filesystem::temp_directory_path() /
             ("quillo_writer_" + std::to_string(::getpid()) + "_" + std::to_string(++count_))) {
    std::filesystem::create_directories(dir_);
  }
  ~AttachmentDir() {
    std::error_code ignored;
    // The error_code overload is used so a failed removal does not throw from the destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
  // Creates the file and returns its path.
  std::string File(std::string_view name, std::string_view bytes) const {
    std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  static inline int count_ = 0;
  std::filesystem::path dir_;
};

// Random bytes of one value: the boundaries they make are known.
RandomSource Repeating(unsigned char value) {
  // Every requested byte gets the same value, so each boundary's random part is one repeated
  // letter.
  return
      [value](unsigned char* bytes, std::size_t count) { std::fill(bytes, bytes + count, value); };
}

// The boundaries that Repeating(0) makes.
const std::string kMixedBoundary = "=_NextPart_mix_" + std::string(26, 'a');
const std::string kRelatedBoundary = "=_NextPart_rel_" + std::string(26, 'a');
const std::string kAlternativeBoundary = "=_NextPart_alt_" + std::string(26, 'a');

// Writes with a MessageClient into a string and keeps what it wrote.
struct Writer {
  // The client is built on the sink member, and Repeating(0) makes the mix, rel and alt boundaries
  // the constants above.
  explicit Writer(std::size_t blockSize = MessageClient::kDefaultBlockSize)
      : client(sink, blockSize) {
    client.SetRandomSource(Repeating(0));
  }
  // Finish is needed before reading: the client gathers its bytes and hands them to the sink only
  // then.
  std::string Write(const Message& message, WriteScope scope = WriteScope::kWholeMessage) {
    client.WriteMessage(message, scope);
    client.Finish();
    return sink.Text();
  }
  // The sink is declared before the client, so it exists when the client's constructor takes a
  // reference to it.
  RecordingSink sink;
  MessageClient client;
};

// What follows the header block's empty line.
std::string ContentOf(const std::string& wire) {
  // The content starts four bytes past the empty line's CR LF CR LF. A missing header block
  // records a failure and yields an empty string.
  const std::size_t end = wire.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << "no header block";
  return end == std::string::npos ? std::string() : wire.substr(end + 4);
}

// Lines joined as they go out, each ended by CR LF.
std::string Lines(const std::vector<std::string>& lines) {
  std::string wire;
  for (const std::string& line : lines) wire.append(line).append("\r\n");
  return wire;
}

// A delimiter line: "--" plus the boundary, with "--" appended again for the closing line.
std::string Boundary(std::string_view boundary, bool closing = false) {
  return "--" + std::string(boundary) + (closing ? "--" : "");
}

struct BodyCase {
  const char* name;
  LineList body;
  std::string content;
};

TEST(WriteMessage, PlainBodyLinesGoOutTransparent) {
  // A leading dot gets a second dot, but " .x" does not. Bare CR, bare LF and CR LF inside a line
  // all become a line break, and the dot check applies to each new line start. The last case turns
  // "\n.\r" into an empty line, "..", and another empty line, so no line of a lone dot ever
  // reaches the server.
  const BodyCase cases[] = {
      {"dot lines", {".", "..x", " .x", "", "a.b"}, "..\r\n...x\r\n .x\r\n\r\na.b\r\n"},
      {"empty body", {}, ""},
      {"bare CR inside a line", {"a\rb"}, "a\r\nb\r\n"},
      {"bare LF inside a line", {"a\nb"}, "a\r\nb\r\n"},
      {"CR LF inside a line", {"a\r\nb"}, "a\r\nb\r\n"},
      {"a dot after a bare LF", {"a\n.b"}, "a\r\n..b\r\n"},
      {"a dot after a bare CR", {"a\r.b"}, "a\r\n..b\r\n"},
      {"a CR ending a line", {"a\r", ".b"}, "a\r\n\r\n..b\r\n"},
      {"a smuggled end of data and command",
       {"x", "\n.\r", "MAIL FROM:<evil@example.org>"},
       "x\r\n\r\n..\r\n\r\nMAIL FROM:<evil@example.org>\r\n"},
  };
  for (const BodyCase& c : cases) {
    Message message;
    message.SetBody(c.body);
    Writer writer;
    EXPECT_EQ(ContentOf(writer.Write(message)), c.content) << c.name;
  }
}

// A raw header line is stuffed like a body line, and the rfind at position 0 shows that raw
// headers are written first.
TEST(WriteMessage, HeaderLinesBeginningWithADotAreStuffed) {
  Message message;
  message.RawHeaders().Add(".X-Dot: 1");
  message.SetSubject("hi");
  message.SetBody(LineList{"body"});
  Writer writer;
  const std::string wire = writer.Write(message);
  EXPECT_EQ(wire.rfind("..X-Dot: 1\r\n", 0), 0u) << wire;
  EXPECT_NE(wire.find("\r\nSubject: hi\r\n"), std::string::npos);
  EXPECT_NE(wire.find("\r\nX-Library: Quillo Mail Library 1.0\r\n"), std::string::npos);
  EXPECT_EQ(ContentOf(wire), "body\r\n");
}

// In both modes a headers-only write stops right after the empty line and contains no body.
TEST(WriteMessage, HeadersOnlyEndsAtTheEmptyLine) {
  for (bool noEncode : {false, true}) {
    Message message;
    message.SetNoEncode(noEncode);
    message.RawHeaders().Add("Subject: s");
    message.SetBody(LineList{"body"});
    Writer writer;
    const std::string wire = writer.Write(message, WriteScope::kHeadersOnly);
    ASSERT_GE(wire.size(), 4u);
    EXPECT_EQ(wire.substr(wire.size() - 4), "\r\n\r\n") << noEncode;
    EXPECT_EQ(wire.find("body"), std::string::npos) << noEncode;
  }
}

// With NoEncode only the raw headers and the body go out, with no generated headers at all; the
// Subject property is ignored. Dot-stuffing still applies to both.
TEST(WriteMessage, NoEncodeSendsRawHeadersAndBodyAsTheyAre) {
  Message message;
  message.SetNoEncode(true);
  message.RawHeaders().Add("Subject: kept");
  message.RawHeaders().Add(".Dot: y");
  message.SetSubject("not used");
  message.SetBody(LineList{".", "b"});
  Writer writer;
  EXPECT_EQ(writer.Write(message), "Subject: kept\r\n..Dot: y\r\n\r\n..\r\nb\r\n");
}

// A write that fails leaves the gathered bytes unwritten.
TEST(WriteMessage, MissingAttachmentFilePassesOutWithNothingWritten) {
  // Opening the missing file throws FileOpenError, and the sink stays empty because the headers
  // gathered before it were never flushed.
  Message message;
  message.SetBody(LineList{"text"});
  message.Parts().AddAttachment("/nonexistent/quillo/a.bin");
  RecordingSink sink;
  MessageClient client(sink);
  EXPECT_THROW(client.WriteMessage(message), FileOpenError);
  EXPECT_EQ(sink.Text(), "");
}

// Produced matches the written size. The generated content type, extra headers and transfer
// encoding are written but never stored back into the message, so a second writer gives the same
// bytes.
TEST(WriteMessage, ProducedCountsEveryByteAndWritingLeavesTheMessageAsItWas) {
  AttachmentDir dir;
  Message message;
  message.SetBody(LineList{".a", "b"});
  message.SetCharSet("UTF-8");
  message.Parts().AddAttachment(dir.File("a.bin", std::string(100, 'z')));
  Writer writer;
  writer.client.SetMailer("Quillo test");
  const std::string wire = writer.Write(message);
  EXPECT_EQ(writer.client.Produced(), wire.size());
  EXPECT_NE(wire.find("\r\nX-Mailer: Quillo test\r\n"), std::string::npos);
  EXPECT_NE(wire.find("multipart/mixed;"), std::string::npos);
  EXPECT_EQ(message.ContentType(), "");
  EXPECT_EQ(message.ExtraHeaders().Count(), 0u);
  EXPECT_EQ(message.Parts().Items(0).ContentTransfer(), "");
  Writer again;
  again.client.SetMailer("Quillo test");
  EXPECT_EQ(again.Write(message), wire) << "the same bytes a second time";
}

// A plain message reports one status, even when its body is empty.
TEST(WriteContent, ReportsEncodingTextOnceForAPlainMessage) {
  for (const LineList& body : {LineList{}, LineList{"a", "b"}}) {
    Message message;
    message.SetBody(body);
    Writer writer;
    std::vector<std::string> texts;
    writer.client.SetOnStatus([&](std::string_view text) { texts.emplace_back(text); });
    writer.Write(message);
    EXPECT_EQ(texts, std::vector<std::string>{"Encoding text"});
  }
}

// The converted line still has its leading dot doubled, and the ASCII line passes unchanged.
TEST(WriteContent, ConvertsPlainBodyLinesToIso2022JpOnAJapaneseSystem) {
  Message message;
  message.SetBody(LineList{".\x82\xa0", "a"});
  Writer writer;
  writer.client.SetBodyTransfer(HeaderTransfer::iso2022jp);
  EXPECT_EQ(ContentOf(writer.Write(message)), "..\x1b$B$\"\x1b(B\r\na\r\n");
}

// A fixed date makes both writers produce the same Date header. With 16-byte blocks the writes
// number (size + 15) / 16, e.g. 7 for 100 bytes, while the default block size gathers everything
// into a single write.
TEST(WriteContent, WritesItsBytesInBlockSizePieces) {
  Message message;
  message.SetBody(LineList{"0123456789", ".x"});
  Writer gathered;
  Writer piecewise(16);
  message.SetDate(DateTime::FromCivil(2024, 6, 1, 12));
  const std::string wire = gathered.Write(message);
  EXPECT_EQ(piecewise.Write(message), wire);
  EXPECT_EQ(gathered.sink.Writes(), 1);
  EXPECT_EQ(piecewise.sink.Writes(), static_cast<int>((wire.size() + 15) / 16));
}

// --- multipart layouts ---

// A text part's lines, quoted-printable by default.
TextPart& AddText(Message& message, const LineList& lines, std::string_view type = "",
                  std::string_view transfer = "") {
  // Empty type and transfer leave the writer to apply its defaults, text/plain and
  // quoted-printable, as kFirstTextPart shows.
  TextPart& part = message.Parts().AddTextPart(lines);
  part.SetContentType(type);
  part.SetContentTransfer(transfer);
  return part;
}

// ".dot" is stuffed even under quoted-printable, and the trailing empty line separates the part
// from the next delimiter.
const std::vector<std::string> kFirstTextPart = {"Content-Type: text/plain",
                                                 "Content-Transfer-Encoding: quoted-printable",
                                                 "",
                                                 "Hello",
                                                 "..dot",
                                                 ""};
// The part's extra header follows the type and encoding lines.
const std::vector<std::string> kSecondTextPart = {"Content-Type: text/html",
                                                  "Content-Transfer-Encoding: 7bit",
                                                  "X-Part: 2",
                                                  "",
                                                  "<p>hi</p>",
                                                  "..x",
                                                  ""};

// The first part uses the defaults; the second sets HTML, 7bit and an extra header.
void AddTwoTextParts(Message& message) {
  AddText(message, {"Hello", ".dot"});
  TextPart& html = AddText(message, {"<p>hi</p>", ".x"}, "text/html", "7bit");
  html.ExtraHeaders().Add("X-Part: 2");
}

// Concatenates blocks of lines in order, so expected output can be assembled from the shared
// pieces.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> blocks) {
  std::vector<std::string> all;
  for (const auto& block : blocks) all.insert(all.end(), block.begin(), block.end());
  return all;
}

// Text parts replace the Body, so "not sent" never appears. The message is announced as
// alternative but delimited with the mix boundary.
TEST(MultipartLayout, TextPartsOnly) {
  Message message;
  message.SetBody(LineList{"not sent"});
  AddTwoTextParts(message);
  Writer writer;
  const std::string wire = writer.Write(message);
  EXPECT_NE(wire.find("multipart/alternative;"), std::string::npos);
  EXPECT_EQ(
      ContentOf(wire),
      Lines(Join({{"This is a multi-part message in MIME format", "", Boundary(kMixedBoundary)},
                  kFirstTextPart,
                  {Boundary(kMixedBoundary)},
                  kSecondTextPart,
                  {Boundary(kMixedBoundary, true)}})));
  // The defaults were written, not stored.
  EXPECT_EQ(message.Parts().Items(0).ContentTransfer(), "");
}

// Announced as multipart/alternative, so written as one: the header and the
// body agree, and the text part is what goes out.
TEST(MultipartLayout, SingleTextPartIsWrittenAsTheMultipartItIsAnnouncedAs) {
  Message message;
  message.SetBody(LineList{"not sent"});
  AddText(message, {"Hello", ".dot"});
  Writer writer;
  const std::string wire = writer.Write(message);
  const std::string headers = wire.substr(0, wire.find("\r\n\r\n"));
  EXPECT_NE(headers.find("Content-Type: multipart/alternative;"), std::string::npos);
  // The boundary parameter carries the mix boundary although the announced type is alternative.
  EXPECT_NE(headers.find("boundary=\"" + std::string(kMixedBoundary) + "\""), std::string::npos);
  EXPECT_NE(headers.find("MIME-Version: 1.0"), std::string::npos);
  EXPECT_EQ(
      ContentOf(wire),
      Lines(Join({{"This is a multi-part message in MIME format", "", Boundary(kMixedBoundary)},
                  kFirstTextPart,
                  {Boundary(kMixedBoundary, true)}})));
}

// The attachment block of a.bin holding "Hello attachment".
std::vector<std::string> AttachmentBlock(std::string_view boundary,
                                         std::vector<std::string> extraHeaders = {}) {
  // Each attachment block starts with an empty line before its delimiter, and its parameters are
  // folded onto lines indented by eight spaces.
  std::vector<std::string> block = {"",
                                    Boundary(boundary),
                                    "Content-Type: application/octet-stream;",
                                    "        name=\"a.bin\"",
                                    "Content-Transfer-Encoding: base64",
                                    "Content-Disposition: attachment;",
                                    "        filename=\"a.bin\""};
  block.insert(block.end(), extraHeaders.begin(), extraHeaders.end());
  block.insert(block.end(), {"", "SGVsbG8gYXR0YWNobWVudA==", ""});
  return block;
}

// The attachment is added between the two text parts, yet both text parts are nested in an
// alternative part ahead of it, and the statuses show both texts encoded before the attachment.
TEST(MultipartLayout, TwoTextPartsAndAnAttachment) {
  AttachmentDir dir;
  Message message;
  message.SetBody(LineList{"not sent"});
  AddText(message, {"Hello", ".dot"});
  message.Parts().AddAttachment(dir.File("a.bin", "Hello attachment"));
  TextPart& html = AddText(message, {"<p>hi</p>", ".x"}, "text/html", "7bit");
  html.ExtraHeaders().Add("X-Part: 2");
  Writer writer;
  std::vector<std::string> texts;
  writer.client.SetOnStatus([&](std::string_view text) { texts.emplace_back(text); });
  const std::string wire = writer.Write(message);
  EXPECT_NE(wire.find("multipart/mixed;"), std::string::npos);
  EXPECT_EQ(ContentOf(wire),
            Lines(Join({{"This is a multi-part message in MIME format", "",
                         Boundary(kMixedBoundary), "Content-Type: multipart/alternative; ",
                         "        boundary=\"" + kAlternativeBoundary + "\"", "",
                         Boundary(kAlternativeBoundary)},
                        kFirstTextPart,
                        {"", Boundary(kAlternativeBoundary)},
                        kSecondTextPart,
                        {"", Boundary(kAlternativeBoundary, true)},
                        AttachmentBlock(kMixedBoundary),
                        {Boundary(kMixedBoundary, true)}})));
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Encoding text", "Encoding text", "Encoding attachment"}));
}

// With only one text part plus an attachment, the Body goes out as 7bit text/plain and the text
// part is dropped.
TEST(MultipartLayout, OneTextPartAndAnAttachmentSendTheBodyAsPlainText) {
  AttachmentDir dir;
  Message message;
  message.SetBody(LineList{"Hello", ".dot"});
  AddText(message, {"text part not sent"});
  message.Parts().AddAttachment(dir.File("a.bin", "Hello attachment"));
  Writer writer;
  EXPECT_EQ(ContentOf(writer.Write(message)),
            Lines(Join({{"This is a multi-part message in MIME format", "",
                         Boundary(kMixedBoundary), "Content-Type: text/plain",
                         "Content-Transfer-Encoding: 7bit", "", "Hello", "..dot"},
                        AttachmentBlock(kMixedBoundary),
                        {Boundary(kMixedBoundary, true)}})));
}

// A Content-ID makes the whole message multipart/related, and that header follows the disposition
// lines of the attachment block.
TEST(MultipartLayout, ARelatedAttachmentUsesTheRelatedBoundaryThroughout) {
  AttachmentDir dir;
  Message message;
  message.SetBody(LineList{"Hello"});
  Attachment& attachment = message.Parts().AddAttachment(dir.File("a.bin", "Hello attachment"));
  attachment.ExtraHeaders().Add("Content-ID: <img1>");
  Writer writer;
  const std::string wire = writer.Write(message);
  EXPECT_NE(wire.find("multipart/related;"), std::string::npos);
  EXPECT_EQ(
      ContentOf(wire),
      Lines(Join({{"This is a multi-part message in MIME format", "", Boundary(kRelatedBoundary),
                   "Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "", "Hello"},
                  AttachmentBlock(kRelatedBoundary, {"Content-ID: <img1>"}),
                  {Boundary(kRelatedBoundary, true)}})));
}

// UU form writes the body, an empty line, then the begin line with mode and name, the encoded
// lines, "`" and end; no MIME preamble or headers. Only the attachment reports a status.
TEST(MultipartLayout, UuFormHasNoMimeLine) {
  AttachmentDir dir;
  Message message;
  message.SetEncoding(MessageEncoding::meUU);
  message.SetBody(LineList{"Hello", ".dot"});
  message.Parts().AddAttachment(dir.File("a.txt", "0123456789"));
  Writer writer;
  std::vector<std::string> texts;
  writer.client.SetOnStatus([&](std::string_view text) { texts.emplace_back(text); });
  EXPECT_EQ(ContentOf(writer.Write(message)),
            Lines({"Hello", "..dot", "", "begin 660 a.txt", "*,#$R,S0U-C<X.0``", "`", "end", ""}));
  EXPECT_EQ(texts, std::vector<std::string>{"Encoding attachment"});
}

struct AttachmentHeaderCase {
  const char* name;
  std::string type, transfer, disposition, fileName;
  std::vector<std::string> headers;  // from Content-Type to filename
};

TEST(MultipartLayout, AttachmentHeaderDefaults) {
  // "Base64" does not match the default, so no type is filled in and the Content-Type value is
  // left empty. Names with quotes, backslashes, line breaks or 8-bit bytes switch to
  // percent-encoded name* parameters. UTF-8 input is labelled UTF-8; other 8-bit input is labelled
  // ISO-8859-1. In the long case section 0 holds ten x and twelve %C3, and section 1 the other
  // eight %C3 and %A9, so no escape is split.
  const AttachmentHeaderCase cases[] = {
      {"all defaults",
       "",
       "",
       "",
       "",
       {"Content-Type: application/octet-stream;", "        name=\"a.bin\"",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        "        filename=\"a.bin\""}},
      {"Base64 is not base64: no default type",
       "",
       "Base64",
       "",
       "",
       {"Content-Type: ;", "        name=\"a.bin\"", "Content-Transfer-Encoding: Base64",
        "Content-Disposition: attachment;", "        filename=\"a.bin\""}},
      {"given values stay",
       "image/png",
       "base64",
       "inline",
       "",
       {"Content-Type: image/png;", "        name=\"a.bin\"", "Content-Transfer-Encoding: base64",
        "Content-Disposition: inline;", "        filename=\"a.bin\""}},
      {"a file name with a directory",
       "",
       "",
       "",
       "dir/b.bin",
       {"Content-Type: application/octet-stream;", "        name=\"b.bin\"",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        "        filename=\"b.bin\""}},
      {"specials quoted as they are",
       "",
       "",
       "",
       "C:x;y=z (1), <a@b> [c]?",
       {"Content-Type: application/octet-stream;", "        name=\"C:x;y=z (1), <a@b> [c]?\"",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        "        filename=\"C:x;y=z (1), <a@b> [c]?\""}},
      {"quotes and backslashes percent-encoded: some readers keep a quoted-pair's backslash",
       "",
       "",
       "",
       "say \"hi\" \\ x",
       {"Content-Type: application/octet-stream;", "        name*=UTF-8''say%20%22hi%22%20%5C%20x",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        "        filename*=UTF-8''say%20%22hi%22%20%5C%20x"}},
      {"UTF-8 percent-encoded",
       "",
       "",
       "",
       "Gr\xC3\xBC\xC3\x9F"
       "e 100%.txt",
       {"Content-Type: application/octet-stream;",
        "        name*=UTF-8''Gr%C3%BC%C3%9Fe%20100%25.txt", "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;",
        "        filename*=UTF-8''Gr%C3%BC%C3%9Fe%20100%25.txt"}},
      {"other 8-bit text as Latin-1",
       "",
       "",
       "",
       "caf\xE9",
       {"Content-Type: application/octet-stream;", "        name*=ISO-8859-1''caf%E9",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        "        filename*=ISO-8859-1''caf%E9"}},
      {"line breaks cannot end the header",
       "",
       "",
       "",
       "a\r\n--x\r\nb",
       {"Content-Type: application/octet-stream;", "        name*=UTF-8''a%0D%0A--x%0D%0Ab",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
        "        filename*=UTF-8''a%0D%0A--x%0D%0Ab"}},
      {"a long name in sections, never cut inside an octet",
       "",
       "",
       "",
       std::string(10, 'x') + std::string(20, '\xC3') + "\xA9",
       {"Content-Type: application/octet-stream;",
        "        name*0*=ISO-8859-1''xxxxxxxxxx%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3;",
        "        name*1*=%C3%C3%C3%C3%C3%C3%C3%C3%A9", "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;",
        "        filename*0*=ISO-8859-1''xxxxxxxxxx%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3%C3;",
        "        filename*1*=%C3%C3%C3%C3%C3%C3%C3%C3%A9"}},
  };
  AttachmentDir dir;
  const std::string path = dir.File("a.bin", "Hello attachment");
  for (const AttachmentHeaderCase& c : cases) {
    Message message;
    Attachment& attachment = message.Parts().AddAttachment(path);
    attachment.SetContentType(c.type);
    attachment.SetContentTransfer(c.transfer);
    attachment.SetContentDisposition(c.disposition);
    // An empty file name leaves the name taken from the path.
    if (!c.fileName.empty()) attachment.SetAttachmentFileName(c.fileName);
    Writer writer;
    const std::string content = ContentOf(writer.Write(message));
    const std::string expected = Lines(c.headers) + "\r\nSGVsbG8gYXR0YWNobWVudA==\r\n";
    // The expected block must follow the mix delimiter directly, header lines and encoded content
    // alike.
    EXPECT_NE(content.find("\r\n" + Boundary(kMixedBoundary) + "\r\n" + expected),
              std::string::npos)
        << c.name << "\n"
        << content;
    // Writing filled in defaults on the wire but left the attachment's own properties as set.
    EXPECT_EQ(attachment.ContentType(), c.type) << c.name;
    EXPECT_EQ(attachment.ContentTransfer(), c.transfer) << c.name;
    EXPECT_EQ(attachment.ContentDisposition(), c.disposition) << c.name;
  }
}

TEST(WriteTextPart, EncodesQuotedPrintableIgnoringCaseAndStuffsItsLines) {
  // The program runs in the C locale here: 8-bit text that is not UTF-8 is
  // labelled ISO-8859-1, UTF-8 text UTF-8.
  struct Case {
    // The transfer name is matched without regard to case but written back exactly as given.
    const char* transfer;
    std::string body;  // one line
    std::string wire;  // the part's lines after its header block
    std::string type;  // the Content-Type value
  } cases[] = {
      // The soft break puts the "." at the start of a line of its own.
      {"Quoted-Printable", std::string(72, 'a') + ".x", std::string(72, 'a') + "=\r\n..x\r\n",
       "text/plain"},
      {"quoted-printable", "caf\xe9", "caf=E9\r\n", "text/plain; charset=ISO-8859-1"},
      {"quoted-printable", "caf\xc3\xa9", "caf=C3=A9\r\n", "text/plain; charset=UTF-8"},
      {"7bit", ".x caf\xe9", "..x caf\xe9\r\n", "text/plain; charset=ISO-8859-1"},
  };
  // In the first case 72 'a's plus ".x" pass the line limit, so a soft break follows the 72nd
  // character and ".x" opens the next line, which is stuffed. 7bit keeps the 8-bit byte raw but
  // still labels the charset.
  for (const Case& c : cases) {
    Message message;
    TextPart& part = message.Parts().AddTextPart(LineList{c.body});
    part.SetContentTransfer(c.transfer);
    StringSink sink;
    MessageClient client(sink);
    // WriteTextPart writes just this part: its header block, the encoded lines, and an empty line
    // to end it.
    client.WriteTextPart(part);
    client.Finish();
    EXPECT_EQ(sink.Text(), "Content-Type: " + c.type + "\r\nContent-Transfer-Encoding: " +
                               std::string(c.transfer) + "\r\n\r\n" + c.wire + "\r\n")
        << c.transfer << " " << c.type;
  }
}

// A body handed out in the given blocks, as a body file's reader would.
class BlockSource : public LineSource {
 public:
  // Hands out the blocks one at a time, then empty views; Rewind starts again from the first
  // block.
  explicit BlockSource(std::vector<std::string> blocks) : blocks_(std::move(blocks)) {}
  void Rewind() override { next_ = 0; }
  std::string_view NextBlock() override {
    return next_ < blocks_.size() ? std::string_view(blocks_[next_++]) : std::string_view();
  }

 private:
  std::vector<std::string> blocks_;
  std::size_t next_ = 0;
};

// Boundaries are drawn again while a line the parts carry as text begins with
// one; here each draw repeats one byte, 0 first, then 1 ("b"), then 2 ("c").
TEST(MultipartLayout, BoundariesAreDrawnAgainWhileALineOfTextBeginsWithOne) {
  // Each round of boundaries calls the source three times, and draws / 3 is the round number, so
  // round 0 fills 0 ('a'), round 1 fills 1 ('b') and so on.
  const auto mixed = [](char letter) { return "=_NextPart_mix_" + std::string(26, letter); };
  const auto alternative = [](char letter) { return "=_NextPart_alt_" + std::string(26, letter); };
  const std::string first = "--" + mixed('a');
  // The scan keeps only kMaxBoundaryLines candidates, so this forces the match to lie beyond what
  // the scan kept.
  std::string crowd;  // more candidates than a scan keeps
  for (std::size_t i = 0; i <= BodyScanResult::kMaxBoundaryLines; ++i) {
    crowd += "--=_NextPart_mix_" + std::to_string(i) + "\n";
  }
  // Where the tested line is placed: the Body, a source with or without a scan, an HTML source, a
  // text part, or an attachment header.
  enum class Where {
    kBody,
    kSourceWithScan,
    kSourceWithoutScan,
    kHtmlSource,
    kTextPart,
    kPartHeader
  };
  // Only a line that starts with "--" and a current boundary counts; a leading space or letter, or
  // a bare prefix, does not. "two draws taken" needs a third round because round 'b' collides with
  // the alternative boundary.
  const struct {
    const char* name;
    Where where;
    std::vector<std::string> text;  // body lines, source blocks or text part lines
    char chosen;
  } cases[] = {
      {"nothing alike", Where::kBody, {"Hi", " " + first, "x" + first, "--=_NextPart_mix_"}, 'a'},
      {"a body line", Where::kBody, {"Hi", first}, 'b'},
      {"a closing line", Where::kBody, {first + "--"}, 'b'},
      {"a line that goes on", Where::kBody, {first + " and more"}, 'b'},
      {"after a bare CR in a line", Where::kBody, {"x\r" + first}, 'b'},
      {"the nested boundary", Where::kBody, {"--" + alternative('a')}, 'b'},
      {"two draws taken", Where::kBody, {first, "--" + alternative('b')}, 'c'},
      {"a source with its scan", Where::kSourceWithScan, {"Hi\n" + first + "\n"}, 'b'},
      {"a source cut inside the line",
       Where::kSourceWithoutScan,
       {"Hi\n--=_Next", "Part_mix_" + std::string(26, 'a') + "\r\n"},
       'b'},
      {"a scan that kept only some", Where::kSourceWithScan, {crowd + first + "\n"}, 'b'},
      {"an HTML source", Where::kHtmlSource, {"<p>\n" + first + "\n"}, 'b'},
      {"a text part line", Where::kTextPart, {"Hello", first}, 'b'},
      {"a part header", Where::kPartHeader, {first}, 'b'},
  };
  AttachmentDir dir;
  const std::string path = dir.File("a.bin", "Hello attachment");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    std::string joined;
    LineList lines;
    // Sources get the pieces as blocks and the scan sees them joined, while Body and text parts
    // take each piece as a line.
    for (const std::string& piece : c.text) {
      joined += piece;
      lines.Add(piece);
    }
    switch (c.where) {
      case Where::kBody:
        message.SetBody(lines);
        break;
      case Where::kSourceWithScan:
        message.SetBodySource(std::make_unique<BlockSource>(c.text), ScanBody(joined));
        break;
      case Where::kSourceWithoutScan:
        message.SetBodySource(std::make_unique<BlockSource>(c.text));
        break;
      case Where::kHtmlSource:
        message.SetHtmlSource(std::make_unique<BlockSource>(c.text), ScanBody(joined));
        break;
      case Where::kTextPart:
        message.Parts().AddTextPart(lines);
        // A second text part makes the text parts, not the Body, the ones written.
        message.Parts().AddTextPart(LineList{"other"});
        break;
      case Where::kPartHeader:
        break;
    }
    Attachment& attachment = message.Parts().AddAttachment(path);
    // Here the line goes in as an attachment header, with no body text at all.
    if (c.where == Where::kPartHeader) attachment.ExtraHeaders().Add(c.text[0]);
    int draws = 0;
    Writer writer;
    writer.client.SetRandomSource([&draws](unsigned char* bytes, std::size_t count) {
      std::fill(bytes, bytes + count, static_cast<unsigned char>(draws++ / 3));
    });
    const std::string wire = writer.Write(message);
    // A collision in round 'a' means one more round, so 'b' needs 6 calls and 'c' needs 9.
    EXPECT_EQ(draws, 3 * (c.chosen - 'a' + 1));
    EXPECT_NE(wire.find("Content-Type: multipart/mixed;\r\n boundary=\"" + mixed(c.chosen) + "\""),
              std::string::npos)
        << wire;
    EXPECT_NE(wire.find("\r\n--" + mixed(c.chosen) + "--\r\n"), std::string::npos);
  }
}

// The size MAIL FROM announces is never below what the writer then sends
// (before dot-stuffing), and only a little above it.
TEST(MessageWriter, SizeEstimateCoversWhatIsWritten) {
  // kNone: the writer as it is; else the plan for a server with or without
  // 8BITMIME, as the session makes it.
  enum class Planned { kNone, kEightBitServer, kSevenBitServer };
  // The large inputs stress the quoted-printable growth that the estimate has to cover.
  const std::string longLine(5000, 'x');
  const std::string equalsLine(100000, '=');
  const std::string highBytes(100000, '\xff');
  std::string mixed;
  for (int i = 0; i < 3000; ++i)
    mixed += "caf\xc3\xa9 = na\xc3\xafve \t\n" + std::string(i % 90, 'y');
  struct SizeCase {
    const char* name;
    std::vector<std::string> blocks;  // empty: the Body lines below
    LineList lines;
    Planned planned = Planned::kNone;
  } cases[] = {
      {"LF lines", {"one\ntwo\n", ".three\n"}, {}},
      {"CR LF lines", {"one\r\ntwo\r\n"}, {}},
      {"lone CR and LF", {"a\rb\nc\r\n"}, {}},
      {"CR at a block's end, LF opening the next", {"a\r", "\nb\n"}, {}},
      {"no line end at the end", {"a\nlast"}, {}},
      {"8-bit bytes", {"caf\xc3\xa9\n\xff\n"}, {}},
      {"Body lines", {}, {"Hello", ".dot", "", "bare\rCR"}},
      {"empty Body", {}, {}},
      {"planned as it is", {"one\n.two\n"}, {}, Planned::kSevenBitServer},
      {"planned 8-bit", {"caf\xc3\xa9\n"}, {}, Planned::kEightBitServer},
      // Quoted-printable: "=" and 8-bit bytes triple, and each line of 73
      // or more characters adds a soft break.
      {"8-bit text without 8BITMIME", {highBytes}, {}, Planned::kSevenBitServer},
      {"long lines of \"=\"", {equalsLine + "\n", equalsLine}, {}, Planned::kEightBitServer},
      {"a long ASCII line", {longLine + "\n" + longLine + "\n"}, {}, Planned::kEightBitServer},
      {"mixed text in small blocks",
       {mixed.substr(0, 7), mixed.substr(7, 70000), mixed.substr(70000)},
       {},
       Planned::kSevenBitServer},
      {"8-bit Body lines without 8BITMIME",
       {},
       {highBytes, "", "= \xe9"},
       Planned::kSevenBitServer},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    message.From().SetAddress("alice@example.org");
    message.Recipients().Add().SetAddress("bob@example.net");
    message.SetSubject("Size");
    if (c.blocks.empty()) {
      message.SetBody(c.lines);
    } else {
      message.SetBodySource(std::make_unique<BlockSource>(c.blocks));
    }
    StringSink sink;
    // Stuffing is off, so the sink holds exactly the bytes before dot-stuffing that the estimate
    // is compared with.
    MessageClient writer(sink, MessageClient::kDefaultBlockSize, DotStuffing::kOff);
    writer.SetMailer(std::string("quillo"));
    if (c.planned != Planned::kNone) {
      // The plan is set before estimating, so the estimate accounts for quoted-printable or 8bit
      // as the plan chose.
      writer.SetBodyPlan(PlanMessageBody(message, c.planned == Planned::kEightBitServer));
    }
    // The estimate is taken before writing, from the same message and plan.
    const uint64_t estimate = writer.SizeEstimate(message);
    writer.WriteMessage(message);
    writer.Finish();
    EXPECT_GE(estimate, sink.Text().size());
    // The estimate may exceed the written size by at most 20 bytes and may never fall below it.
    EXPECT_LE(estimate, sink.Text().size() + 20);
  }
}

}  // namespace
}  // namespace quillo
