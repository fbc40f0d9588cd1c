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

}  // namespace

MessageClient::DataPhase::DataPhase(MessageClient& client)
    : client_(client),
      writer_(client, static_cast<std::size_t>(client.SendBufferSize())),
      previous_(client.output_) {
  client_.output_ = &writer_;
}

void MessageClient::WriteMessage(Message& message, bool headersOnly) {
  Filtered([&](DotStuffingWriter& out) {
    if (message.NoEncode()) {
      out.WriteLines(message.RawHeaders().Lines());
      out.WriteLine("");
      if (!headersOnly) WritePlainBody(out, message);
      return;
    }
    WriteHeaderBlock(message);
    out.WriteLine("");
    if (!headersOnly) WriteContent(message);
  });
}

void MessageClient::WriteHeaderBlock(Message& message) {
  Filtered([&](DotStuffingWriter& out) {
    const HeaderList headers = message.BuildHeaders();
    out.WriteLines(headers.Lines());
  });
}

void MessageClient::WriteBodyLines(Message& message) {
  Filtered([&](DotStuffingWriter& out) { WritePlainBody(out, message); });
}

void MessageClient::WriteContent(Message& message) {
  Filtered([&](DotStuffingWriter& out) {
    const bool isMime = message.Encoding() == MessageEncoding::meMIME;
    const HeaderTransfer transfer = BodyTransfer();
    WorkSpan span(*this, WorkMode::wmWrite, 0);
    const MessageParts& parts = message.Parts();
    if (parts.AttachmentTotal() >= 1) {
      WriteAttachmentLayout(message, isMime);
      return;
    }
    // A MIME message with a single text part is announced as
    // multipart/alternative, so it gets that layout too.
    if (parts.TextPartTotal() >= 2 || (parts.TextPartTotal() == 1 && isMime)) {
      WriteTextPartsLayout(message);
      return;
    }
    NotifyStatus(Status::hsStatusText, {msg::kEncodingText});
    if (transfer == HeaderTransfer::iso2022jp) {
      WriteIso2022JpBody(out, message);
    } else {
      WriteBodyLines(message);
    }
  });
}

void MessageClient::WriteTextPart(TextPart& part) {
  Filtered([&](DotStuffingWriter& out) {
    if (part.ContentType().empty()) part.SetContentType("text/plain");
    if (part.ContentTransfer().empty()) part.SetContentTransfer("quoted-printable");
    out.WriteLine("Content-Type: " + part.ContentType());
    out.WriteLine("Content-Transfer-Encoding: " + part.ContentTransfer());
    out.WriteLines(part.ExtraHeaders().Lines());
    out.WriteLine("");
    if (EqualsNoCase(part.ContentTransfer(), "quoted-printable")) {
      std::string line;
      for (std::string_view text : part.Body()) {
        line.assign(text).append("\r\n");
        out.Write(EncodeOnce<QuotedPrintableEncoder>(line));
      }
    } else {
      out.WriteLines(part.Body());
    }
    out.WriteLine("");
  });
}

}  // namespace quillo
