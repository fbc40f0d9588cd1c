// Reading a ready-made message: the header fields kept as written, the body
// scanned, and every refusal naming its line.
#include "message/raw_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/errors.h"
#include "util/stream.h"

namespace quillo {
namespace {

// Reads from a memory stream. With the default kIsData, a line holding a lone dot is plain body
// text.
RawMessage Read(const std::string& bytes, DotLine dotLine = DotLine::kIsData) {
  ReadMemoryStream stream(bytes);
  return ReadRawMessage(stream, dotLine);
}

TEST(RawMessage, RefusalsNameTheirLine) {
  // 999 characters is one past the accepted length of 998, which the final check reaches exactly.
  const std::string tooLong(999, 'x');
  const std::string longest(998, 'x');
  struct {
    const char* name;
    std::string bytes;
    RawFault fault;
    std::size_t line;
  } cases[] = {
      {"headers only", "From: a@x\nSubject: s\n", RawFault::kNoBlankLine, 3},
      {"headers only, last unended", "From: a@x\nSubject: s", RawFault::kNoBlankLine, 3},
      {"empty input", "", RawFault::kNoBlankLine, 1},
      {"body text right after the headers", "From: a@x\nHello there\n\nbody\n",
       RawFault::kBadHeaderLine, 2},
      {"continuation first", " folded\nFrom: a@x\n\n", RawFault::kBadHeaderLine, 1},
      {"blank in the name", "From: a@x\nX Bad: v\n\n", RawFault::kBadHeaderLine, 2},
      {"empty name", "From: a@x\n: v\n\n", RawFault::kBadHeaderLine, 2},
      {"mbox separator", "From a@x Mon Jan  1 00:00:00 2024\nFrom: a@x\n\n",
       RawFault::kBadHeaderLine, 1},
      {"long header line", "From: a@x\nX-Long: " + tooLong + "\n\n", RawFault::kLineTooLong, 2},
      {"long body line", "From: a@x\n\nok\n" + tooLong + "\n", RawFault::kLineTooLong, 4},
      {"long unended last line", "From: a@x\n\n" + tooLong, RawFault::kLineTooLong, 3},
      {"long line with CR LF", "From: a@x\r\n\r\n" + tooLong + "\r\n", RawFault::kLineTooLong, 3},
      {"NUL in a header", std::string("From: a@x\nX: a\0b\n\n", 17), RawFault::kNulByte, 2},
      {"NUL in the body", std::string("From: a@x\n\nline\nb\0dy\n", 21), RawFault::kNulByte, 4},
      {"dot ends the input in the headers", "From: a@x\n.\n\nbody\n", RawFault::kNoBlankLine, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DotLine dotLine =
        std::string_view(c.name).starts_with("dot") ? DotLine::kEndsMessage : DotLine::kIsData;
    try {
      Read(c.bytes, dotLine);
      ADD_FAILURE() << "accepted";
    } catch (const RawMessageError& e) {
      EXPECT_EQ(e.Fault(), c.fault);
      EXPECT_EQ(e.Line(), c.line);
      // The text must carry the same number as Line(), written as "line N:".
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line) + ":"),
                std::string::npos)
          << e.what();
    }
  }
  // The limit itself is allowed, on either side of the blank line.
  EXPECT_NO_THROW(Read("X-Long: " + longest.substr(8) + "\n\n" + longest + "\n"));
}

TEST(RawMessage, FieldsKeepTheirBytesAndTheBodyItsPlace) {
  const std::string bytes =
      "From: Ann <a@x>\r\n"
      "Subject: a long\r\n"
      "\tsubject\r\n"
      "bcc: hidden@x\n"
      "X-Empty:\n"
      "\r\n"
      "body \xC3\xA4\n"
      ".dot\n"
      "last";
  const RawMessage message = Read(bytes);
  ASSERT_EQ(message.headers.size(), 4u);
  EXPECT_EQ(message.headers[1].name, "Subject");
  // The value joins the continuation, dropping the line break but keeping the TAB; text keeps the
  // raw bytes with both CR LF ends.
  EXPECT_EQ(message.headers[1].value, "a long\tsubject");
  EXPECT_EQ(message.headers[1].text, "Subject: a long\r\n\tsubject\r\n");
  EXPECT_EQ(message.headers[1].line, 2u);
  EXPECT_EQ(message.headers[2].line, 4u);
  EXPECT_EQ(message.headers[3].value, "");
  // Lookups ignore case, since the field was written as bcc.
  EXPECT_TRUE(message.Has("BCC"));
  EXPECT_EQ(message.Fields("bcc").size(), 1u);
  EXPECT_FALSE(message.Has("Date"));
  EXPECT_EQ(bytes.substr(message.bodyStart), "body \xC3\xA4\n.dot\nlast");
  EXPECT_EQ(message.end, bytes.size());
  // The unended last line still counts as a body line. It also leaves endsWithLineEnd false.
  EXPECT_EQ(message.bodyLines, 3u);
  EXPECT_TRUE(message.eightBitBody);
  EXPECT_FALSE(message.eightBitHeaders);
  EXPECT_FALSE(message.endsWithLineEnd);

  // The literal is split before "e" because a hex escape takes every hex digit after it.
  const RawMessage utf8Subject = Read(
      "Subject: Gr\xC3\xBC\xC3\x9F"
      "e\n\nascii\n");
  EXPECT_TRUE(utf8Subject.eightBitHeaders);
  EXPECT_FALSE(utf8Subject.eightBitBody);
  EXPECT_TRUE(utf8Subject.endsWithLineEnd);
}

TEST(RawMessage, ADotLineEndsTheMessageOnlyWhenAsked) {
  const std::string bytes = "From: a@x\n\nfirst\n.\nafter the dot\n";
  const RawMessage whole = Read(bytes);
  EXPECT_EQ(whole.end, bytes.size());
  EXPECT_EQ(whole.bodyLines, 3u);
  const RawMessage cut = Read(bytes, DotLine::kEndsMessage);
  // When cut, end stops before the dot line, which is counted in neither the body nor bodyLines.
  EXPECT_EQ(bytes.substr(cut.bodyStart, cut.end - cut.bodyStart), "first\n");
  EXPECT_EQ(cut.bodyLines, 1u);
  // Only a line of a single dot does; so does its CR LF form.
  const std::string crlf = "From: a@x\r\n\r\n..\r\n.x\r\n.\r\nleft\r\n";
  const RawMessage cutCrLf = Read(crlf, DotLine::kEndsMessage);
  // Neither ".." nor ".x" ends the message, and the bytes are sliced from the input as written, so
  // their leading dots stay.
  EXPECT_EQ(crlf.substr(cutCrLf.bodyStart, cutCrLf.end - cutCrLf.bodyStart), "..\r\n.x\r\n");
}

// A body far larger than the reader's block, read from a file: the scan
// finds the line past every block boundary.
TEST(RawMessage, ALongLineIsFoundAcrossBlocks) {
  std::string bytes = "From: a@x\n\n";
  for (int i = 0; i < 3000; ++i) bytes += std::string(97, 'a') + "\r\n";
  const std::size_t before = 2 + 3000;
  bytes += std::string(1200, 'b') + "\n";
  try {
    Read(bytes);
    FAIL() << "accepted";
  } catch (const RawMessageError& e) {
    EXPECT_EQ(e.Fault(), RawFault::kLineTooLong);
    EXPECT_EQ(e.Line(), before + 1);
  }
}

TEST(RawMessage, MissingHeaderLinesAddOnlyWhatIsMissing) {
  const RawMessage bare = Read("Subject: s\n\nbody\n");
  // Only Subject is present, so Date, Message-ID and From come back in that order. Message-ID ends
  // with the address's domain, and From quotes the name.
  const std::vector<std::string> added =
      MissingHeaderLines(bare, "root@host.example", "root@host.example", "Cron Daemon");
  ASSERT_EQ(added.size(), 3u);
  EXPECT_TRUE(added[0].starts_with("Date: ")) << added[0];
  EXPECT_TRUE(added[1].starts_with("Message-ID: <")) << added[1];
  EXPECT_TRUE(added[1].ends_with("@host.example>")) << added[1];
  EXPECT_EQ(added[2], "From: \"Cron Daemon\" <root@host.example>");

  // Field names in any case count as present, so nothing is added.
  const RawMessage full =
      Read("from: a@x\nDATE: Mon, 1 Jan 2024 00:00:00 +0000\nMessage-Id: <1@x>\n\n");
  EXPECT_EQ(MissingHeaderLines(full, "b@y", "b@y"), std::vector<std::string>{});
  // No From without a sender given.
  EXPECT_EQ(MissingHeaderLines(Read("Date: d\nMessage-ID: <1@x>\n\n"), "b@y"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace quillo
