#include "message/message_client.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "coders/quoted_printable_body_encoder.h"
#include "coders/quoted_printable_encoder.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Calls write for each block of the message's BodySource, from its first line.
template <class WriteBlock>
void ForEachSourceBlock(LineSource& source, WriteBlock&& write) {
  source.Rewind();
  for (std::string_view block = source.NextBlock(); !block.empty(); block = source.NextBlock()) {
    write(block);
  }
}

// The plain body as it is: Body's lines, or the BodySource's.
void WritePlainBody(DotStuffingWriter& out, const Message& message) {
  if (LineSource* source = message.BodySource()) {
    ForEachSourceBlock(*source, [&](std::string_view block) { out.WriteLineBlock(block); });
  } else {
    out.WriteLines(message.Body());
  }
}

void WriteIso2022JpBody(DotStuffingWriter& out, const Message& message) {
  LineSource* source = message.BodySource();
  if (source == nullptr) {
    for (std::string_view line : message.Body()) out.WriteLine(ConvertToIso2022Jp(line));
    return;
  }
  Iso2022JpLineConverter converter;
  std::string converted;
  ForEachSourceBlock(*source, [&](std::string_view block) {
    // A block that ends inside a line holds a piece of a long one, whose
    // next piece comes with the next block.
    while (!block.empty()) {
      const std::size_t end = FindLineEnd(block);
      converted.clear();
      converter.Feed(block.substr(0, end), converted);
      if (end == block.size()) {
        out.Write(converted);
        return;
      }
      converter.EndLine(converted);
      out.WriteLine(converted);
      const bool crLf = block[end] == '\r' && end + 1 < block.size() && block[end + 1] == '\n';
      block.remove_prefix(end + (crLf ? 2 : 1));
    }
  });
}

// The writer's filter as a sink, for encoders that write to one.
class FilterSink : public ByteSink {
 public:
  explicit FilterSink(DotStuffingWriter& out) : out_(out) {}
  void Write(std::string_view bytes) override { out_.Write(bytes); }

 private:
  DotStuffingWriter& out_;
};

// The octets of a text fed in blocks once every line end (CR LF, a lone CR or
// a lone LF) is CR LF and a last line without an end has one: what the
// writer makes of a plain body before dot-stuffing. It only counts, far
// cheaper than a full scan. A CR ending one block and an LF opening the next
// count as two line ends, as the writer may send them: never too few.
class WireSizeCounter {
 public:
  void Feed(std::string_view block) {
    if (block.empty()) return;
    // Each lone LF and lone CR gains one octet; a CR LF stays two.
    size_ += block.size() + static_cast<uint64_t>(std::count(block.begin(), block.end(), '\n'));
    const char* const end = block.data() + block.size();
    for (const char* cr = block.data();
         (cr = static_cast<const char*>(
              std::memchr(cr, '\r', static_cast<std::size_t>(end - cr)))) != nullptr;
         ++cr) {
      if (cr + 1 != end && cr[1] == '\n') {
        --size_;
      } else {
        ++size_;
      }
    }
    lineOpen_ = block.back() != '\n' && block.back() != '\r';
  }
  uint64_t Total() const { return size_ + (lineOpen_ ? 2 : 0); }

 private:
  uint64_t size_ = 0;
  bool lineOpen_ = false;
};

// The plain body's size as the writer sends it, before dot-stuffing.
uint64_t PlainBodyWireSize(const Message& message) {
  WireSizeCounter counter;
  if (LineSource* source = message.BodySource()) {
    ForEachSourceBlock(*source, [&](std::string_view block) { counter.Feed(block); });
    source->Rewind();
  } else {
    for (std::string_view line : message.Body()) {
      counter.Feed(line);
      counter.Feed("\r\n");
    }
  }
  return counter.Total();
}

// Whether the message goes out as a plain body: no attachment, and no text
// part that a MIME message would announce as multipart/alternative.
bool IsPlainLayout(const Message& message, const PartCounts& counts) {
  const bool isMime = message.Encoding() == MessageEncoding::meMIME;
  return counts.attachments == 0 && counts.textParts < 2 && !(counts.textParts == 1 && isMime);
}

// A part header value, or the default when the part names none.
std::string ValueOr(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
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

void MessageClient::WritePlannedBody(const Message& message) {
  if (bodyPlan_.encoding != BodyEncoding::kQuotedPrintable) {
    WritePlainBody(out_, message);
    return;
  }
  FilterSink sink(out_);
  QuotedPrintableBodyEncoder encoder(sink);
  if (LineSource* source = message.BodySource()) {
    ForEachSourceBlock(*source, [&](std::string_view block) { encoder.Feed(block); });
  } else {
    for (std::string_view line : message.Body()) {
      encoder.Feed(line);
      encoder.Feed("\r\n");
    }
  }
  encoder.Finish();
}

void MessageClient::WriteBodyLines(const Message& message) {
  WritePlannedBody(message);
}

void MessageClient::WriteContent(const Message& message) {
  const bool isMime = message.Encoding() == MessageEncoding::meMIME;
  const HeaderTransfer transfer =
      bodyTransfer_ ? *bodyTransfer_ : ChooseHeaderDefaults().transferHeader;
  const PartCounts counts = message.Parts().CountParts();
  if (counts.attachments >= 1) {
    WriteAttachmentLayout(message, counts, isMime);
    return;
  }
  // A MIME message with a single text part is announced as
  // multipart/alternative, so it gets that layout too.
  if (counts.textParts >= 2 || (counts.textParts == 1 && isMime)) {
    WriteTextPartsLayout(message);
    return;
  }
  NotifyStatus(msg::kEncodingText);
  if (transfer == HeaderTransfer::iso2022jp) {
    WriteIso2022JpBody(out_, message);
  } else {
    WriteBodyLines(message);
  }
}

void MessageClient::WriteTextPart(const TextPart& part) {
  std::string type = ValueOr(part.ContentType(), "text/plain");
  if (part.ContentType().empty()) {
    // 8-bit text must name its character set, or readers take it as ASCII.
    BodyScan scan;
    for (std::string_view line : part.Body()) {
      scan.Feed(line);
      scan.Feed("\n");
    }
    const std::string charset = CharsetOfText(scan.Result(), ChooseHeaderDefaults());
    if (!charset.empty()) type += "; charset=" + charset;
  }
  const std::string transfer = ValueOr(part.ContentTransfer(), "quoted-printable");
  out_.WriteLine("Content-Type: " + type);
  out_.WriteLine("Content-Transfer-Encoding: " + transfer);
  out_.WriteLines(part.ExtraHeaders().Lines());
  out_.WriteLine("");
  if (EqualsNoCase(transfer, "quoted-printable")) {
    std::string line;
    for (std::string_view text : part.Body()) {
      line.assign(text).append("\r\n");
      out_.Write(EncodeOnce<QuotedPrintableEncoder>(line));
    }
  } else {
    out_.WriteLines(part.Body());
  }
  out_.WriteLine("");
}

}  // namespace quillo
