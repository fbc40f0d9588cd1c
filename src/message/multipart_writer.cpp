// The multipart layouts of MessageClient: text parts only, and attachments
// in MIME or UU form.
#include <string>
#include <string_view>

#include "message/message_client.h"
#include "message/mime_boundaries.h"
#include "util/errors.h"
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
  std::size_t Read(void*, std::size_t) override { throw StreamError(msg::kStreamReadError); }
  std::size_t Write(const void* buffer, std::size_t count) override {
    out_.Write(std::string_view(static_cast<const char*>(buffer), count));
    return count;
  }
  int64_t Seek(int64_t, SeekOrigin) override { return -1; }

 private:
  DotStuffingWriter& out_;
};

}  // namespace

void MessageClient::WriteTextPartsLayout(const Message& message) {
  const std::string& boundary = BoundariesFor(message).mixed;
  out_.WriteLine(kPreamble);
  out_.WriteLine("");
  ForEachPart<TextPart>(message, [&](const TextPart& part) {
    out_.WriteLine(BoundaryLine(boundary));
    NotifyStatus(msg::kEncodingText);
    WriteTextPart(part);
  });
  out_.WriteLine(ClosingBoundaryLine(boundary));
}

void MessageClient::WriteAlternativeBlock(const Message& message) {
  const std::string& boundary = BoundariesFor(message).alternative;
  out_.WriteLine("Content-Type: multipart/alternative; ");
  out_.WriteLine("        boundary=\"" + boundary + "\"");
  out_.WriteLine("");
  ForEachPart<TextPart>(message, [&](const TextPart& part) {
    out_.WriteLine(BoundaryLine(boundary));
    NotifyStatus(msg::kEncodingText);
    WriteTextPart(part);
    out_.WriteLine("");
  });
  out_.WriteLine(ClosingBoundaryLine(boundary));
}

void MessageClient::WriteAttachmentLayout(const Message& message, const PartCounts& counts,
                                          bool isMime) {
  std::string boundary;
  if (isMime) {
    const MimeBoundaries& boundaries = BoundariesFor(message);
    boundary = counts.related > 0 ? boundaries.related : boundaries.mixed;
    out_.WriteLine(kPreamble);
    out_.WriteLine("");
    out_.WriteLine(BoundaryLine(boundary));
  } else {
    WriteBodyLines(message);
    out_.WriteLine("");
  }
  if (counts.textParts >= 2) {
    WriteAlternativeBlock(message);
  } else if (isMime) {
    // The text of the message is its Body, even beside a single text part.
    if (bodyPlan_.encoding == BodyEncoding::kAsIs) {
      out_.WriteLine("Content-Type: text/plain");
      out_.WriteLine("Content-Transfer-Encoding: 7bit");
    } else {
      out_.WriteLine("Content-Type: " + PlannedContentType(bodyPlan_));
      out_.WriteLine("Content-Transfer-Encoding: " + PlannedTransferEncoding(bodyPlan_));
    }
    out_.WriteLine("");
    WriteBodyLines(message);
  }
  ForEachPart<Attachment>(message, [&](const Attachment& attachment) {
    NotifyStatus(msg::kEncodingAttachment);
    if (isMime) {
      out_.WriteLine("");
      out_.WriteLine(BoundaryLine(boundary));
      WriteAttachmentHeaders(attachment);
    }
    WriteAttachmentData(attachment);
    out_.WriteLine("");
  });
  if (isMime) out_.WriteLine(ClosingBoundaryLine(boundary));
}

void MessageClient::WriteAttachmentHeaders(const Attachment& attachment) {
  std::string transfer = attachment.ContentTransfer();
  if (transfer.empty()) transfer = "base64";
  std::string disposition = attachment.ContentDisposition();
  if (disposition.empty()) disposition = "attachment";
  std::string type = attachment.ContentType();
  // Exact comparison: "Base64" gets no default type.
  if (transfer == "base64" && type.empty()) type = "application/octet-stream";
  const std::string_view name = FileNameOfPath(attachment.AttachmentFileName());
  out_.WriteLine("Content-Type: " + type + ";");
  WriteParameterLines(FileNameParameter("name", name));
  out_.WriteLine("Content-Transfer-Encoding: " + transfer);
  out_.WriteLine("Content-Disposition: " + disposition + ";");
  WriteParameterLines(FileNameParameter("filename", name));
  out_.WriteLines(attachment.ExtraHeaders().Lines());
  out_.WriteLine("");
}

void MessageClient::WriteParameterLines(const std::vector<std::string>& parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    out_.WriteLine("        " + parameters[i] + (i + 1 < parameters.size() ? ";" : ""));
  }
}

void MessageClient::WriteAttachmentData(const Attachment& attachment) {
  FilterStream stream(out_);
  attachment.EncodeAttachment(stream);
}

}  // namespace quillo
