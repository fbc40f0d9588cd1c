#include "message/message_client.h"

#include <cstddef>
#include <string>

#include "message/body_writer.h"
#include "message/html_layout.h"
#include "message/multipart_writer.h"
#include "util/messages.h"

namespace quillo {
namespace {

// Whether the message goes out as a plain body: no attachment, and no text
// part that a MIME message would announce as multipart/alternative.
bool IsPlainLayout(const Message& message, const PartCounts& counts) {
  const bool isMime = message.Encoding() == MessageEncoding::meMIME;
  if (isMime && message.HtmlSource() != nullptr) return false;
  return counts.attachments == 0 && counts.textParts < 2 && !(counts.textParts == 1 && isMime);
}

}  // namespace

MessageClient::MessageClient(ByteSink& sink, std::size_t blockSize, DotStuffing stuffing)
    : ownOut_(std::make_unique<DotStuffingWriter>(sink, blockSize, stuffing)), out_(*ownOut_) {}

uint64_t MessageClient::SizeEstimate(const Message& message) const {
  // The Date field is made again when the message is written and may then be
  // a digit longer; room for that and any other field made at that time.
  constexpr uint64_t kFieldsMadeAnew = 16;
  CountingSink counter;
  MessageClient copy(counter, kDefaultBlockSize, DotStuffing::kOff);
  copy.mailer_ = mailer_;
  copy.bodyTransfer_ = bodyTransfer_;
  copy.bodyPlan_ = bodyPlan_;
  copy.htmlPlan_ = htmlPlan_;
  copy.random_ = random_;
  const HeaderTransfer transfer =
      bodyTransfer_ ? *bodyTransfer_ : ChooseHeaderDefaults().transferHeader;
  const bool plainBody =
      message.NoEncode() || (IsPlainLayout(message, message.Parts().CountParts()) &&
                             transfer != HeaderTransfer::iso2022jp);
  if (!plainBody) {
    copy.WriteMessage(message);
    return copy.Produced() + kFieldsMadeAnew;
  }
  // A plain body is only measured: writing a large one twice would cost as
  // much as sending it.
  copy.WriteMessage(message, WriteScope::kHeadersOnly);
  const bool planned = !message.NoEncode() && bodyPlan_ != BodyPlan();
  const uint64_t body = planned ? bodyPlan_.wireSize : PlainBodyWireSize(message);
  return copy.Produced() + body + kFieldsMadeAnew;
}

void MessageClient::WriteMessage(const Message& message, WriteScope scope) {
  // Each whole message gets boundaries of its own, checked against its text now.
  boundariesOf_ = nullptr;
  if (message.NoEncode()) {
    out_.WriteLines(message.RawHeaders().Lines());
    out_.WriteLine("");
    if (scope == WriteScope::kWholeMessage) WritePlainBody(out_, message);
    return;
  }
  WriteHeaderBlock(message);
  out_.WriteLine("");
  if (scope == WriteScope::kWholeMessage) WriteContent(message);
}

const MimeBoundaries& MessageClient::BoundariesFor(const Message& message) {
  if (boundariesOf_ != &message) {
    boundaries_ = ChooseMessageBoundaries(message, random_);
    boundariesOf_ = &message;
  }
  return boundaries_;
}

HeaderAdditions MessageClient::AdditionsFor(const Message& message) {
  HeaderAdditions additions;
  additions.mailer = mailer_;
  if (message.Encoding() == MessageEncoding::meMIME && message.HtmlSource() != nullptr) {
    const MimeNode top = DescribeStructure(message, bodyPlan_, htmlPlan_);
    if (top.kind == MimeNode::Kind::kMultipart) additions.boundaries = &BoundariesFor(message);
    layoutType_ =
        NodeContentType(top, additions.boundaries ? *additions.boundaries : MimeBoundaries());
    plannedTransfer_ = top.kind == MimeNode::Kind::kMultipart ? NodeTransfer(top)
                                                              : PlannedTransferEncoding(htmlPlan_);
    additions.layoutContentType = layoutType_;
    additions.bodyTransferEncoding = plannedTransfer_;
    return additions;
  }
  if (message.Encoding() == MessageEncoding::meMIME && message.Parts().Count() > 0) {
    additions.boundaries = &BoundariesFor(message);
  }
  if (bodyPlan_.encoding == BodyEncoding::kAsIs) return additions;
  if (IsPlainLayout(message, message.Parts().CountParts())) {
    additions.bodyContentType = plannedType_;
    additions.bodyTransferEncoding = plannedTransfer_;
  } else if (bodyPlan_.encoding == BodyEncoding::kEightBit) {
    // A multipart holding an 8-bit part is 8-bit itself.
    additions.bodyTransferEncoding = plannedTransfer_;
  }
  return additions;
}

void MessageClient::WriteHeaderBlock(const Message& message) {
  plannedType_ = PlannedContentType(bodyPlan_);
  plannedTransfer_ = PlannedTransferEncoding(bodyPlan_);
  const HeaderList headers = message.BuildHeaders(AdditionsFor(message));
  out_.WriteLines(headers.Lines());
}

void MessageClient::WriteBodyLines(const Message& message) {
  WritePlannedBody(out_, message, bodyPlan_);
}

void MessageClient::WriteTextPart(const TextPart& part) {
  quillo::WriteTextPart(out_, part);
}

LayoutContext MessageClient::Layout(const Message& message) {
  return {out_, bodyPlan_,
          [this, &message]() -> const MimeBoundaries& { return BoundariesFor(message); },
          [this](std::string_view text) { NotifyStatus(text); }};
}

void MessageClient::WriteContent(const Message& message) {
  const bool isMime = message.Encoding() == MessageEncoding::meMIME;
  const HeaderTransfer transfer =
      bodyTransfer_ ? *bodyTransfer_ : ChooseHeaderDefaults().transferHeader;
  if (isMime && message.HtmlSource() != nullptr) {
    WriteHtmlLayout(Layout(message), message, DescribeStructure(message, bodyPlan_, htmlPlan_),
                    htmlPlan_);
    return;
  }
  const PartCounts counts = message.Parts().CountParts();
  if (counts.attachments >= 1) {
    WriteAttachmentLayout(Layout(message), message, counts, isMime);
    return;
  }
  // A MIME message with a single text part is announced as
  // multipart/alternative, so it gets that layout too.
  if (counts.textParts >= 2 || (counts.textParts == 1 && isMime)) {
    WriteTextPartsLayout(Layout(message), message);
    return;
  }
  NotifyStatus(msg::kEncodingText);
  if (transfer == HeaderTransfer::iso2022jp) {
    WriteIso2022JpBody(out_, message);
  } else {
    WriteBodyLines(message);
  }
}

}  // namespace quillo
