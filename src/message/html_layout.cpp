/*
 * Builds and writes the MIME tree of a message that has an HTML body. DescribeStructure turns the
 * plain text, the HTML source and the attachments into MimeNode values: a text/plain and text/html
 * pair under multipart/alternative, the HTML and its Content-ID attachments under
 * multipart/related, and everything under multipart/mixed when other attachments exist.
 * NodeContentType and NodeTransfer derive each node's header values. StructureWriter then walks
 * the tree, writing boundary lines, part headers and bodies. The bodies are encoded as the
 * BodyPlan values say, and PlanHtmlBody makes the HTML one.
 */
#include "message/html_layout.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "coders/quoted_printable_body_encoder.h"
#include "message/body_writer.h"
#include "util/byte_sink.h"
#include "util/messages.h"

namespace quillo {
namespace {

constexpr std::string_view kPreamble = "This is a multi-part message in MIME format";

MimeNode Multipart(std::string_view subtype, std::vector<MimeNode> parts) {
  MimeNode node;
  node.kind = MimeNode::Kind::kMultipart;
  node.type = "multipart/" + std::string(subtype);
  node.parts = std::move(parts);
  return node;
}

MimeNode TextNode(MimeNode::Kind kind, std::string_view type, const BodyPlan& plan, uint64_t size) {
  MimeNode node;
  node.kind = kind;
  node.type = type;
  node.charset = plan.charset;
  const std::string transfer = PlannedTransferEncoding(plan);
  // A plan that names no transfer encoding is declared as "7bit".
  node.transfer = transfer.empty() ? "7bit" : transfer;
  node.size = size;
  return node;
}

uint64_t SizeOf(const Attachment& attachment) {
  // An attachment with a stream is measured from it; otherwise the stored file's size is used, and
  // 0 if that file cannot be read.
  if (Stream* source = attachment.Source()) return static_cast<uint64_t>(source->Size());
  std::error_code error;
  const auto size = std::filesystem::file_size(attachment.StoredPath(), error);
  return error ? 0 : static_cast<uint64_t>(size);
}

MimeNode AttachmentNode(const Attachment& attachment) {
  MimeNode node;
  node.kind = MimeNode::Kind::kAttachment;
  node.transfer = attachment.ContentTransfer().empty() ? "base64" : attachment.ContentTransfer();
  node.type = attachment.ContentType();
  // The writer's default for a base64 part that names no type.
  if (node.type.empty()) node.type = "application/octet-stream";
  // Only the media type stays, for example "image/png; name=a.png" becomes "image/png"; parameters
  // are written with the attachment part itself.
  node.type = node.type.substr(0, node.type.find(';'));
  node.size = SizeOf(attachment);
  // The node keeps a pointer into the message's parts, so the tree must not outlive them.
  node.attachment = &attachment;
  return node;
}

// The boundary a multipart's parts go under: one for each kind.
const std::string& BoundaryOf(const MimeNode& node, const MimeBoundaries& boundaries) {
  if (node.type == "multipart/alternative") return boundaries.alternative;
  if (node.type == "multipart/related") return boundaries.related;
  return boundaries.mixed;
}

BodyScanResult ScanOf(LineSource& source, const std::optional<BodyScanResult>& given) {
  // A scan result stored with the message is reused, so the source is read again only when none is
  // given.
  return given ? *given : ScanLineSource(source);
}

bool HasPlainBody(const Message& message) {
  return message.BodySource() != nullptr || message.Body().Count() > 0;
}

// The HTML source as the plan says: as it is, or quoted-printable.
void WriteHtmlBody(DotStuffingWriter& out, LineSource& source, const BodyPlan& plan) {
  // Rewinding first makes the output start at the first block even when a scan has already read
  // through the source.
  source.Rewind();
  if (plan.encoding != BodyEncoding::kQuotedPrintable) {
    // An empty block ends the source.
    for (std::string_view block = source.NextBlock(); !block.empty(); block = source.NextBlock()) {
      out.WriteLineBlock(block);
    }
    return;
  }
  FilterSink sink(out);
  QuotedPrintableBodyEncoder encoder(sink);
  for (std::string_view block = source.NextBlock(); !block.empty(); block = source.NextBlock()) {
    encoder.Feed(block);
  }
  // Finish writes out whatever the encoder still holds; leaving it out would drop the end of the
  // HTML.
  encoder.Finish();
}

class StructureWriter {
 public:
  StructureWriter(const LayoutContext& context, const Message& message, const BodyPlan& htmlPlan)
      : context_(context), out_(context.out), message_(message), htmlPlan_(htmlPlan) {}

  // The parts of a multipart, each after its boundary line, and the closing line.
  void WriteParts(const MimeNode& node) {
    const std::string boundary = BoundaryOf(node, context_.boundaries());
    for (const MimeNode& part : node.parts) {
      out_.WriteLine("--" + boundary);
      WritePart(part);
    }
    out_.WriteLine("--" + boundary + "--");
  }

  // The content of a node that stands alone after the header block.
  void WriteContent(const MimeNode& node) {
    switch (node.kind) {
      case MimeNode::Kind::kMultipart:
        // Only a multipart that stands alone after the header block gets the preamble and a blank
        // line before its first boundary.
        out_.WriteLine(kPreamble);
        out_.WriteLine("");
        WriteParts(node);
        break;
      case MimeNode::Kind::kTextBody:
        context_.notify(msg::kEncodingText);
        WritePlannedBody(out_, message_, context_.bodyPlan);
        break;
      case MimeNode::Kind::kHtmlBody:
        context_.notify(msg::kEncodingText);
        WriteHtmlBody(out_, *message_.HtmlSource(), htmlPlan_);
        break;
      case MimeNode::Kind::kAttachment:
        // Attachments are written by WritePart within their multipart, so nothing is written for
        // one here.
        break;
    }
  }

 private:
  void WriteHeaders(const MimeNode& node) {
    const std::string type = NodeContentType(node, context_.boundaries());
    if (node.kind == MimeNode::Kind::kMultipart) {
      // The boundary on a line of its own keeps the lines short.
      const std::size_t cut = type.rfind("; ");
      out_.WriteLine("Content-Type: " + type.substr(0, cut + 1));
      out_.WriteLine(" " + type.substr(cut + 2));
    } else {
      out_.WriteLine("Content-Type: " + type);
    }
    const std::string transfer =
        node.kind == MimeNode::Kind::kMultipart ? NodeTransfer(node) : node.transfer;
    if (!transfer.empty()) out_.WriteLine("Content-Transfer-Encoding: " + transfer);
    out_.WriteLine("");
  }

  // A part within a multipart; a text keeps its last line end, which the
  // boundary line after it would otherwise take.
  void WritePart(const MimeNode& node) {
    if (node.kind == MimeNode::Kind::kAttachment) {
      WriteAttachmentPart(context_, *node.attachment);
      return;
    }
    WriteHeaders(node);
    if (node.kind == MimeNode::Kind::kMultipart) {
      WriteParts(node);
      return;
    }
    WriteContent(node);
    out_.WriteLine("");
  }

  const LayoutContext& context_;
  DotStuffingWriter& out_;
  const Message& message_;
  const BodyPlan& htmlPlan_;
};

}  // namespace

std::string ContentIdOf(const Attachment& attachment) {
  std::string id = attachment.ExtraHeaders().GetHeader("Content-ID");
  // A Content-ID such as "<logo@x>" gives "logo@x"; an id without both brackets stays as it is.
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

BodyPlan PlanHtmlBody(const Message& message, bool serverTakesEightBit) {
  LineSource* source = message.HtmlSource();
  if (source == nullptr) return {};
  HeaderCoding coding = ChooseHeaderDefaults();
  // The locale defaults pass through the message's DoInitializeISO before they steer the plan.
  message.DoInitializeISO(coding.transferHeader, coding.headerEncoding, coding.headerCharSet);
  // The HTML is never converted on the way out; its 8-bit text must be declared.
  if (coding.transferHeader == HeaderTransfer::iso2022jp)
    coding.transferHeader = HeaderTransfer::bit8;
  return PlanBody(ScanOf(*source, message.HtmlSourceScan()), serverTakesEightBit, coding);
}

MimeNode DescribeStructure(const Message& message, const BodyPlan& textPlan,
                           const BodyPlan& htmlPlan) {
  const MessageParts& parts = message.Parts();
  std::vector<MimeNode> inlineParts;
  std::vector<MimeNode> attachments;
  for (std::size_t i = 0; i < parts.Count(); ++i) {
    const auto* attachment = dynamic_cast<const Attachment*>(&parts.Items(i));
    if (attachment == nullptr) continue;
    // An attachment counts as inline only when there is HTML to show it and it carries a
    // Content-ID; every other attachment goes under multipart/mixed.
    const bool shown = message.HtmlSource() != nullptr && !ContentIdOf(*attachment).empty();
    (shown ? inlineParts : attachments).push_back(AttachmentNode(*attachment));
  }
  MimeNode text;
  if (HasPlainBody(message)) {
    // The wire size comes from the plain-text source's scan, or else from a scan of the message's
    // body lines.
    const uint64_t size = message.BodySource() != nullptr
                              ? ScanOf(*message.BodySource(), message.BodySourceScan()).wireSize
                              : ScanMessageBody(message).wireSize;
    text = TextNode(MimeNode::Kind::kTextBody, "text/plain", textPlan, size);
  }
  // Without HTML, the content is the plain-text node alone.
  MimeNode content = text;
  if (LineSource* source = message.HtmlSource()) {
    MimeNode html = TextNode(MimeNode::Kind::kHtmlBody, "text/html", htmlPlan,
                             ScanOf(*source, message.HtmlSourceScan()).wireSize);
    if (!inlineParts.empty()) {
      // The HTML goes first, so that the related multipart's type parameter, taken from its first
      // part, is "text/html".
      inlineParts.insert(inlineParts.begin(), std::move(html));
      html = Multipart("related", std::move(inlineParts));
    }
    // With both bodies and inline images the result is alternative(text/plain, related(text/html,
    // images...)); without plain text it is the HTML node or its related multipart.
    content = HasPlainBody(message) ? Multipart("alternative", {std::move(text), std::move(html)})
                                    : std::move(html);
  }
  if (attachments.empty()) return content;
  // The body content comes first in multipart/mixed, ahead of the attachments in the order of the
  // message's parts.
  attachments.insert(attachments.begin(), std::move(content));
  return Multipart("mixed", std::move(attachments));
}

std::string NodeContentType(const MimeNode& node, const MimeBoundaries& boundaries) {
  std::string type = node.type;
  if (node.kind != MimeNode::Kind::kMultipart) {
    if (!node.charset.empty()) type += "; charset=" + node.charset;
    return type;
  }
  // A related names the type of its first part, which the others serve.
  if (node.type == "multipart/related") type += "; type=\"" + node.parts.front().type + "\"";
  // The boundary parameter must stay last, because WriteHeaders splits the line at the last "; ".
  return type + "; boundary=\"" + BoundaryOf(node, boundaries) + "\"";
}

std::string NodeTransfer(const MimeNode& node) {
  if (node.kind != MimeNode::Kind::kMultipart) return node.transfer;
  for (const MimeNode& part : node.parts) {
    // The search reaches every nested part, so one 8bit text deep inside makes every multipart
    // above it 8bit.
    if (NodeTransfer(part) == "8bit") return "8bit";
  }
  return {};
}

void WriteHtmlLayout(const LayoutContext& context, const Message& message, const MimeNode& top,
                     const BodyPlan& htmlPlan) {
  // Only the content of the top node is written here; the top node's own header lines are not
  // written by this function.
  StructureWriter(context, message, htmlPlan).WriteContent(top);
}

}  // namespace quillo
