#include "message/message_client.h"

#include <cstddef>
#include <string>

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
  auto writeLines = [&](const LineList& lines) {
    for (std::string_view line : lines) out.WriteLine(ConvertToIso2022Jp(line));
  };
  if (LineSource* source = message.BodySource()) {
    LineList lines;
    ForEachSourceBlock(*source, [&](std::string_view block) {
      lines.AdoptText(std::string(block));
      writeLines(lines);
    });
  } else {
    writeLines(message.Body());
  }
}

// A part header value, or the default when the part names none.
std::string ValueOr(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

MessageClient::MessageClient(ByteSink& sink, std::size_t blockSize) : out_(sink, blockSize) {}

void MessageClient::WriteMessage(const Message& message, WriteScope scope) {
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

void MessageClient::WriteHeaderBlock(const Message& message) {
  const HeaderList headers = message.BuildHeaders(mailer_);
  out_.WriteLines(headers.Lines());
}

void MessageClient::WriteBodyLines(const Message& message) {
  WritePlainBody(out_, message);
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
  const std::string type = ValueOr(part.ContentType(), "text/plain");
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
