/*
 * Tests how a message with a plain body, an HTML body, inline images and attachments is laid out
 * as a MIME tree and then written out. Fill builds a message from a Shape. Outline flattens the
 * tree from DescribeStructure into one comparable string. Write runs a MessageClient with both
 * body plans into a RecordingSink, using zeroed random bytes so every boundary ends in 26 'a's.
 * The tests compare outlines for each shape, count header and boundary lines in the written bytes
 * under 8-bit and quoted-printable plans, and check the encoding and size recorded on each node.
 */
#include "message/html_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "message/message_client.h"
#include "support/recording_sink.h"
#include "util/stream.h"

namespace quillo {
namespace {

// A text handed out as one block, as a body file's reader would.
class TextSource : public LineSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  // Rewind only resets the flag, so the next NextBlock hands the whole text out again.
  void Rewind() override { given_ = false; }
  // Returns the whole text on the first call and an empty view on every later call until Rewind.
  std::string_view NextBlock() override {
    if (given_) return {};
    given_ = true;
    return text_;
  }

 private:
  std::string text_;
  bool given_ = false;
};

// The attachment's bytes from memory.
std::unique_ptr<Stream> Bytes(std::string_view bytes) {
  // The bytes are written into the memory stream before it is handed to an attachment as its
  // source.
  auto stream = std::make_unique<MemoryStream>();
  stream->WriteAll(bytes);
  return stream;
}

// Which parts a test message gets: a plain body, an HTML body, inline PNG parts with Content-IDs,
// and CSV attachments.
struct Shape {
  bool text;
  bool html;
  int inlineParts;
  int attachments;
};

// Each inline part gets a distinct name logoN.png and a Content-ID that matches it. Every CSV
// attachment shares the name data.csv.
void Fill(Message& message, const Shape& shape, std::string_view text = "Hello\n",
          std::string_view html = "<p>Hello</p>\n") {
  // A body source is set only when the shape asks for one, so a message without text has no
  // text/plain leaf at all.
  if (shape.text) message.SetBodySource(std::make_unique<TextSource>(std::string(text)));
  if (shape.html) message.SetHtmlSource(std::make_unique<TextSource>(std::string(html)));
  for (int i = 0; i < shape.inlineParts; ++i) {
    Attachment& part = message.Parts().AddAttachment("logo" + std::to_string(i) + ".png");
    part.SetContentType("image/png");
    part.SetContentDisposition("inline");
    part.ExtraHeaders().Add("Content-ID: <logo" + std::to_string(i) + ".png>");
    part.SetSource(Bytes("PNG"));
  }
  for (int i = 0; i < shape.attachments; ++i) {
    Attachment& part = message.Parts().AddAttachment("data.csv");
    part.SetContentType("text/csv");
    part.SetSource(Bytes("a,b\n"));
  }
}

// The tree in one line: multiparts by subtype, leaves by type.
std::string Outline(const MimeNode& node) {
  // A leaf yields its full type. A multipart yields only the subtype after '/', so
  // "multipart/related" with two children becomes "related(a,b)".
  if (node.kind != MimeNode::Kind::kMultipart) return node.type;
  std::string text = node.type.substr(node.type.find('/') + 1) + "(";
  for (std::size_t i = 0; i < node.parts.size(); ++i) {
    // Children are joined with commas and outlined recursively, so nesting shows as nested
    // parentheses.
    text += (i > 0 ? "," : "") + Outline(node.parts[i]);
  }
  return text + ")";
}

// The nesting mail readers expect, each level only where it holds two parts
// or more; without HTML the body and the attachments as before.
TEST(HtmlLayout, StructureOfEachShape) {
  // Example: {true, true, 1, 2} nests related around the HTML and its image, alternative around
  // the plain text and that related part, and mixed around all of it and the two CSV files.
  const struct {
    Shape shape;
    const char* outline;
  } cases[] = {
      {{false, true, 0, 0}, "text/html"},
      {{true, true, 0, 0}, "alternative(text/plain,text/html)"},
      {{false, true, 1, 0}, "related(text/html,image/png)"},
      {{true, true, 2, 0}, "alternative(text/plain,related(text/html,image/png,image/png))"},
      {{true, true, 1, 2},
       "mixed(alternative(text/plain,related(text/html,image/png)),text/csv,text/csv)"},
      {{false, true, 0, 1}, "mixed(text/html,text/csv)"},
      {{true, false, 0, 0}, "text/plain"},
      {{true, false, 0, 1}, "mixed(text/plain,text/csv)"},
  };
  for (const auto& c : cases) {
    Message message;
    Fill(message, c.shape);
    // Empty plans are passed, so only the message's shape decides the tree here.
    EXPECT_EQ(Outline(DescribeStructure(message, {}, {})), c.outline);
  }
}

// Both plans are set before WriteMessage, and Finish pushes the gathered bytes into the sink
// before its text is read.
std::string Write(const Message& message, const BodyPlan& text, const BodyPlan& html) {
  test::RecordingSink sink;
  MessageClient writer(sink);
  writer.SetRandomSource(
      [](unsigned char* bytes, std::size_t count) { std::fill(bytes, bytes + count, 0); });
  writer.SetBodyPlan(text);
  writer.SetHtmlPlan(html);
  writer.WriteMessage(message);
  writer.Finish();
  return sink.Text();
}

// Each search restarts one character past the last match, so overlapping matches count: "aa"
// occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// A multipart that holds an 8-bit part says so, at the top and within; the
// HTML alone is the message's own type; each part under the boundary of its
// own level.
TEST(HtmlLayout, HeadersDeclareWhatThePartsHold) {
  // Holds bytes above 0x7F, so each plan has to choose between 8bit and quoted-printable.
  const std::string umlaut =
      "Gr\xC3\xBC\xC3\x9F"
      "e\n";
  Message both;
  // Text and HTML both carry the 8-bit bytes, and one inline image gives
  // alternative(text/plain,related(text/html,image/png)).
  Fill(both, {true, true, 1, 0}, umlaut, "<p>" + umlaut);
  for (bool eightBit : {true, false}) {
    const BodyPlan text = PlanMessageBody(both, eightBit);
    const BodyPlan html = PlanHtmlBody(both, eightBit);
    EXPECT_EQ(html.encoding, eightBit ? BodyEncoding::kEightBit : BodyEncoding::kQuotedPrintable);
    const std::string wire = Write(both, text, html);
    const std::string head = wire.substr(0, wire.find("\r\n\r\n"));
    EXPECT_NE(head.find("Content-Type: multipart/alternative;"), std::string::npos) << head;
    EXPECT_NE(head.find("MIME-Version: 1.0"), std::string::npos);
    // Under 8bit, four headers declare it: the two 8-bit leaves, plus the alternative and related
    // multiparts that hold them. Under quoted-printable only the two text leaves declare an
    // encoding.
    EXPECT_EQ(Count(wire, "Content-Transfer-Encoding: 8bit"), eightBit ? 4u : 0u) << wire;
    EXPECT_EQ(Count(wire, "Content-Transfer-Encoding: quoted-printable"), eightBit ? 0u : 2u);
    EXPECT_EQ(Count(wire, "\r\nContent-Type: text/html; charset=UTF-8\r\n"), 1u);
    // The related part names its root type as a parameter, folded onto the next line ahead of its
    // boundary.
    EXPECT_EQ(Count(wire, "type=\"text/html\";\r\n boundary=\"=_NextPart_rel_"), 1u) << wire;
    // The alternative boundary opens before the plain text and before the related part. The
    // related boundary opens before the HTML and before the image. Each closes once.
    EXPECT_EQ(Count(wire, "\r\n--=_NextPart_alt_" + std::string(26, 'a') + "\r\n"), 2u);
    EXPECT_EQ(Count(wire, "\r\n--=_NextPart_rel_" + std::string(26, 'a') + "\r\n"), 2u);
    EXPECT_EQ(Count(wire, "\r\n--=_NextPart_rel_" + std::string(26, 'a') + "--\r\n"), 1u);
    EXPECT_EQ(Count(wire, "\r\n--=_NextPart_alt_" + std::string(26, 'a') + "--\r\n"), 1u);
    EXPECT_EQ(Count(wire, "\r\nContent-ID: <logo0.png>\r\n"), 1u);
  }

  Message alone;
  Fill(alone, {false, true, 0, 0});
  // With no text plan and an ASCII HTML body, the message's own Content-Type is text/html with no
  // charset.
  const std::string wire = Write(alone, {}, PlanHtmlBody(alone, false));
  // A CR LF is prepended so that a match on the very first header line is found too.
  EXPECT_NE(("\r\n" + wire).find("\r\nContent-Type: text/html\r\n"), std::string::npos) << wire;
  EXPECT_NE(wire.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos);
  // The whole content is the HTML with its LF turned into CR LF.
  EXPECT_EQ(wire.substr(wire.find("\r\n\r\n")), "\r\n\r\n<p>Hello</p>\r\n");
}

// What --tree shows of each part: sizes before encoding, the Content-ID.
TEST(HtmlLayout, NodesCarryTheirSizesAndTypes) {
  Message message;
  // Worked sizes: "ab\ncd\n" is 6 bytes but counts 8 as two CR LF lines. "<p>\n" counts 5. The
  // image's "PNG" counts 3, before base64. The CSV's "a,b\n" counts 4, unconverted.
  Fill(message, {true, true, 1, 1}, "ab\ncd\n", "<p>\n");
  const MimeNode top =
      DescribeStructure(message, PlanMessageBody(message, false), PlanHtmlBody(message, false));
  // The top node is mixed. parts[0] is alternative, and its parts[1] is the related part holding
  // the HTML and the image.
  const MimeNode& text = top.parts[0].parts[0];
  const MimeNode& html = top.parts[0].parts[1].parts[0];
  const MimeNode& image = top.parts[0].parts[1].parts[1];
  const MimeNode& csv = top.parts[1];
  EXPECT_EQ(std::make_tuple(text.transfer, text.size), std::make_tuple("7bit", 8u));
  EXPECT_EQ(std::make_tuple(html.transfer, html.size), std::make_tuple("7bit", 5u));
  EXPECT_EQ(std::make_tuple(image.transfer, image.size), std::make_tuple("base64", 3u));
  EXPECT_EQ(ContentIdOf(*image.attachment), "logo0.png");
  // An attachment without a Content-ID header yields an empty string.
  EXPECT_EQ(ContentIdOf(*csv.attachment), "");
  EXPECT_EQ(csv.size, 4u);
}

}  // namespace
}  // namespace quillo
