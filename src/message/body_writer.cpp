#include "message/body_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "coders/quoted_printable_body_encoder.h"
#include "coders/quoted_printable_encoder.h"
#include "message/body_scan.h"
#include "message/header_encoding.h"
#include "util/byte_sink.h"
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

// A part header value, or the default when the part names none.
std::string ValueOr(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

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

void WritePlannedBody(DotStuffingWriter& out, const Message& message, const BodyPlan& plan) {
  if (plan.encoding != BodyEncoding::kQuotedPrintable) {
    WritePlainBody(out, message);
    return;
  }
  FilterSink sink(out);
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

void WriteTextPart(DotStuffingWriter& out, const TextPart& part) {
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
  out.WriteLine("Content-Type: " + type);
  out.WriteLine("Content-Transfer-Encoding: " + transfer);
  out.WriteLines(part.ExtraHeaders().Lines());
  out.WriteLine("");
  if (EqualsNoCase(transfer, "quoted-printable")) {
    std::string line;
    for (std::string_view text : part.Body()) {
      line.assign(text).append("\r\n");
      out.Write(EncodeOnce<QuotedPrintableEncoder>(line));
    }
  } else {
    out.WriteLines(part.Body());
  }
  out.WriteLine("");
}

}  // namespace quillo
