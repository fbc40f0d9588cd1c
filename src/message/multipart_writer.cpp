/*
 * Writes the multipart layouts into a DotStuffingWriter. A message of text parts alone goes under
 * the mixed boundary. Otherwise the message body, or a nested alternative block, is followed by
 * the attachments under the related or mixed boundary. Attachments reach the writer through
 * FilterStream, so encoder output passes the same dot-stuffing filter as the headers. Boundaries
 * and status notices come from the LayoutContext; the functions keep no state of their own. When
 * the encoder is not MIME, the attachment layout writes no outer boundary and no attachment
 * headers.
 */
#include "message/multipart_writer.h"

#include <string>
#include <string_view>
#include <vector>

#include "message/body_writer.h"
#include "message/header_encoding.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/stream.h"

namespace quillo {
namespace {

constexpr std::string_view kPreamble = "This is a multi-part message in MIME format";

std::string BoundaryLine(std::string_view boundary) {
  return "--" + std::string(boundary);
}

std::string ClosingBoundaryLine(std::string_view boundary) {
  // A closing line is the boundary line with "--" appended, so boundary X gives "--X--".
  return BoundaryLine(boundary) + "--";
}

// Calls visit for every part of type Part, in collection order.
template <class Part, class Visit>
void ForEachPart(const Message& message, Visit&& visit) {
  const MessageParts& parts = message.Parts();
  for (std::size_t i = 0; i < parts.Count(); ++i) {
    if (const auto* part = dynamic_cast<const Part*>(&parts.Items(i))) visit(*part);
  }
}

// A stream over the writer's filter, for the attachment encoders; it cannot
// be read or sought.
class FilterStream : public Stream {
 public:
  explicit FilterStream(DotStuffingWriter& out) : out_(out) {}
  // Encoders only write here: a read throws and Seek reports -1, so an encoder that needs to read
  // or seek fails at once.
  std::size_t Read(void*, std::size_t) override { throw StreamError(msg::kStreamReadError); }
  std::size_t Write(const void* buffer, std::size_t count) override {
    out_.Write(std::string_view(static_cast<const char*>(buffer), count));
    return count;
  }
  int64_t Seek(int64_t, SeekOrigin) override { return -1; }

 private:
  DotStuffingWriter& out_;
};

// Writes the continuation lines of a header's parameters, ";" between them.
void WriteParameterLines(DotStuffingWriter& out, const std::vector<std::string>& parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // Each parameter is indented by eight spaces as a header continuation, and all but the last
    // end in ";". For example, ["a", "b"] gives "        a;" and "        b".
    out.WriteLine("        " + parameters[i] + (i + 1 < parameters.size() ? ";" : ""));
  }
}

// The attachment's part headers, with the defaults for what it leaves open.
void WriteAttachmentHeaders(DotStuffingWriter& out, const Attachment& attachment) {
  std::string transfer = attachment.ContentTransfer();
  if (transfer.empty()) transfer = "base64";
  std::string disposition = attachment.ContentDisposition();
  if (disposition.empty()) disposition = "attachment";
  std::string type = attachment.ContentType();
  // Exact comparison: "Base64" gets no default type.
  if (transfer == "base64" && type.empty()) type = "application/octet-stream";
  // The name goes through FileNameOfPath again, so a name set with a slash announces only its last
  // component.
  const std::string_view name = FileNameOfPath(attachment.AttachmentFileName());
  out.WriteLine("Content-Type: " + type + ";");
  WriteParameterLines(out, FileNameParameter("name", name));
  out.WriteLine("Content-Transfer-Encoding: " + transfer);
  out.WriteLine("Content-Disposition: " + disposition + ";");
  WriteParameterLines(out, FileNameParameter("filename", name));
  out.WriteLines(attachment.ExtraHeaders().Lines());
  // This empty line ends the part headers; the encoded bytes follow it.
  out.WriteLine("");
}

// The text parts as a nested multipart/alternative.
void WriteAlternativeBlock(const LayoutContext& context, const Message& message) {
  DotStuffingWriter& out = context.out;
  const std::string& boundary = context.boundaries().alternative;
  out.WriteLine("Content-Type: multipart/alternative; ");
  // The boundary parameter sits on a continuation line after the "; " of the line above.
  out.WriteLine("        boundary=\"" + boundary + "\"");
  out.WriteLine("");
  ForEachPart<TextPart>(message, [&](const TextPart& part) {
    out.WriteLine(BoundaryLine(boundary));
    context.notify(msg::kEncodingText);
    WriteTextPart(out, part);
    // Each alternative is followed by an empty line before the next boundary line or the closing
    // one.
    out.WriteLine("");
  });
  out.WriteLine(ClosingBoundaryLine(boundary));
}

}  // namespace

void WriteTextPartsLayout(const LayoutContext& context, const Message& message) {
  DotStuffingWriter& out = context.out;
  const std::string& boundary = context.boundaries().mixed;
  // The preamble comes before the first boundary line, where MIME readers skip it.
  out.WriteLine(kPreamble);
  out.WriteLine("");
  ForEachPart<TextPart>(message, [&](const TextPart& part) {
    out.WriteLine(BoundaryLine(boundary));
    context.notify(msg::kEncodingText);
    WriteTextPart(out, part);
  });
  out.WriteLine(ClosingBoundaryLine(boundary));
}

void WriteAttachmentPart(const LayoutContext& context, const Attachment& attachment) {
  context.notify(msg::kEncodingAttachment);
  WriteAttachmentHeaders(context.out, attachment);
  FilterStream stream(context.out);
  // No boundary line is written here; the caller places this part.
  attachment.EncodeAttachment(stream);
  context.out.WriteLine("");
}

void WriteAttachmentLayout(const LayoutContext& context, const Message& message,
                           const PartCounts& counts, bool isMime) {
  DotStuffingWriter& out = context.out;
  const BodyPlan& plan = context.bodyPlan;
  std::string boundary;
  if (isMime) {
    const MimeBoundaries& boundaries = context.boundaries();
    // Any attachment with a Content-ID makes the outer boundary the related one. With
    // counts.related = 1 it is boundaries.related; with 0 it is boundaries.mixed.
    boundary = counts.related > 0 ? boundaries.related : boundaries.mixed;
    out.WriteLine(kPreamble);
    out.WriteLine("");
    out.WriteLine(BoundaryLine(boundary));
  } else {
    // Without MIME the body goes out first, as plain lines with no part headers.
    WritePlannedBody(out, message, plan);
    out.WriteLine("");
  }
  // Two or more text parts become a nested alternative block in both modes. Under MIME the message
  // Body is then not written at all.
  if (counts.textParts >= 2) {
    WriteAlternativeBlock(context, message);
  } else if (isMime) {
    // The text of the message is its Body, even beside a single text part.
    if (plan.encoding == BodyEncoding::kAsIs) {
      out.WriteLine("Content-Type: text/plain");
      out.WriteLine("Content-Transfer-Encoding: 7bit");
    } else {
      out.WriteLine("Content-Type: " + PlannedContentType(plan));
      out.WriteLine("Content-Transfer-Encoding: " + PlannedTransferEncoding(plan));
    }
    out.WriteLine("");
    WritePlannedBody(out, message, plan);
  }
  ForEachPart<Attachment>(message, [&](const Attachment& attachment) {
    context.notify(msg::kEncodingAttachment);
    if (isMime) {
      // The empty line and boundary line together close the previous part, whether body,
      // alternative block or attachment.
      out.WriteLine("");
      out.WriteLine(BoundaryLine(boundary));
      WriteAttachmentHeaders(out, attachment);
    }
    FilterStream stream(out);
    attachment.EncodeAttachment(stream);
    out.WriteLine("");
  });
  // Without MIME nothing closes the layout; the last attachment's empty line ends it.
  if (isMime) out.WriteLine(ClosingBoundaryLine(boundary));
}

}  // namespace quillo
