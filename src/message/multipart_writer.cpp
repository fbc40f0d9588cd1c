// The multipart layouts of MessageClient: text parts only, and attachments
// in MIME or UU form.
#include <string>
#include <string_view>

#include "message/message_client.h"
#include "message/mime_boundaries.h"
#include "message/tcp_stream.h"
#include "util/messages.h"

namespace quillo {
namespace {

constexpr std::string_view kPreamble = "This is a multi-part message in MIME format";

std::string BoundaryLine(std::string_view boundary) {
  return "--" + std::string(boundary);
}

std::string ClosingBoundaryLine(std::string_view boundary) {
  return BoundaryLine(boundary) + "--";
}

// Calls visit for every part of type Part, in collection order.
template <class Part, class Visit>
void ForEachPart(Message& message, Visit&& visit) {
  MessageParts& parts = message.Parts();
  for (std::size_t i = 0; i < parts.Count(); ++i) {
    if (auto* part = dynamic_cast<Part*>(&parts.Items(i))) visit(*part);
  }
}

}  // namespace

void MessageClient::WriteTextPartsLayout(Message& message) {
  DotStuffingWriter& out = *output_;
  out.WriteLine(kPreamble);
  out.WriteLine("");
  ForEachPart<TextPart>(message, [&](TextPart& part) {
    out.WriteLine(BoundaryLine(kMixedBoundary));
    NotifyStatus(Status::hsStatusText, {msg::kEncodingText});
    WriteTextPart(part);
  });
  out.WriteLine(ClosingBoundaryLine(kMixedBoundary));
}

void MessageClient::WriteAlternativeBlock(Message& message) {
  DotStuffingWriter& out = *output_;
  out.WriteLine("Content-Type: multipart/alternative; ");
  out.WriteLine("        boundary=\"" + std::string(kAlternativeBoundary) + "\"");
  out.WriteLine("");
  ForEachPart<TextPart>(message, [&](TextPart& part) {
    out.WriteLine(BoundaryLine(kAlternativeBoundary));
    NotifyStatus(Status::hsStatusText, {msg::kEncodingText});
    WriteTextPart(part);
    out.WriteLine("");
  });
  out.WriteLine(ClosingBoundaryLine(kAlternativeBoundary));
}

void MessageClient::WriteAttachmentLayout(Message& message, bool isMime) {
  DotStuffingWriter& out = *output_;
  const MessageParts& parts = message.Parts();
  const std::string_view boundary = parts.RelatedTotal() > 0 ? kRelatedBoundary : kMixedBoundary;
  if (isMime) {
    out.WriteLine(kPreamble);
    out.WriteLine("");
    out.WriteLine(BoundaryLine(boundary));
  } else {
    WriteBodyLines(message);
    out.WriteLine("");
  }
  if (parts.TextPartTotal() >= 2) {
    WriteAlternativeBlock(message);
  } else if (isMime) {
    // The text of the message is its Body, even beside a single text part.
    out.WriteLine("Content-Type: text/plain");
    out.WriteLine("Content-Transfer-Encoding: 7bit");
    out.WriteLine("");
    WriteBodyLines(message);
  }
  ForEachPart<Attachment>(message, [&](Attachment& attachment) {
    NotifyStatus(Status::hsStatusText, {msg::kEncodingAttachment});
    if (isMime) {
      out.WriteLine("");
      out.WriteLine(BoundaryLine(boundary));
      WriteAttachmentHeaders(attachment);
    }
    WriteAttachmentData(attachment);
    out.WriteLine("");
  });
  if (isMime) out.WriteLine(ClosingBoundaryLine(boundary));
}

void MessageClient::WriteAttachmentHeaders(Attachment& attachment) {
  DotStuffingWriter& out = *output_;
  if (attachment.ContentTransfer().empty()) attachment.SetContentTransfer("base64");
  if (attachment.ContentDisposition().empty()) attachment.SetContentDisposition("attachment");
  // Exact comparison: "Base64" gets no default type.
  if (attachment.ContentTransfer() == "base64" && attachment.ContentType().empty()) {
    attachment.SetContentType("application/octet-stream");
  }
  const std::string name(FileNameOfPath(attachment.AttachmentFileName()));
  out.WriteLine("Content-Type: " + attachment.ContentType() + ";");
  out.WriteLine("        name=\"" + name + "\"");
  out.WriteLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
  out.WriteLine("Content-Disposition: " + attachment.ContentDisposition() + ";");
  out.WriteLine("        filename=\"" + name + "\"");
  out.WriteLines(attachment.ExtraHeaders().Lines());
  out.WriteLine("");
}

void MessageClient::WriteAttachmentData(const Attachment& attachment) {
  TcpStream stream(*this, output_);
  attachment.EncodeAttachment(stream);
}

}  // namespace quillo
