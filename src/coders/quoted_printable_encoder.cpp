#include "coders/quoted_printable_encoder.h"

#include "coders/quoted_printable_bytes.h"

namespace quillo {
namespace {

using namespace qp;

// Builds the output in one string. A soft break is written as "=" CRLF at
// once; when nothing follows it the CRLF is dropped at the end, so the text is
// the finished lines joined with CRLF.
class QpWriter {
 public:
  // Short inputs get their worst case at once; long ones room for mostly
  // plain text, grown only when escapes outrun it.
  explicit QpWriter(std::size_t total) {
    constexpr std::size_t kBlock = QuotedPrintableEncoder::kBlockSize;
    out_.reserve(total <= kBlock ? MaxOutput(total + 1)
                                 : total + total / 4 + MaxOutput(kBlock + 1));
  }

  // Makes room for the output of count more input bytes.
  void BeginBlock(std::size_t count) {
    std::size_t used = out_.size();
    out_.resize(used + MaxOutput(count));
    cursor_ = out_.data() + used;
  }

  void EndBlock() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }

  // The text so far; a soft break at the very end keeps its "=" only.
  std::string Finish() {
    if (endsInSoftBreak_) out_.resize(out_.size() - 2);
    return std::move(out_);
  }

  void Put(unsigned char b) {
    switch (kKinds[b]) {
      case kCr:
      case kLf:
        *cursor_++ = static_cast<char>(b);
        ++lineLength_;
        endsInSoftBreak_ = false;
        return;  // no soft break right after an input line break
      case kPlain:
      case kBlank:
        *cursor_++ = static_cast<char>(b);
        ++lineLength_;
        break;
      case kEscaped:
        Escape(b);
        break;
    }
    AfterByte();
  }

  // A TAB or space directly before CR or LF is escaped: trailing blanks of a
  // line are removed in transport and by decoders.
  void PutBlank(unsigned char b, bool beforeLineBreak) {
    if (beforeLineBreak) {
      Escape(b);
      AfterByte();
    } else {
      Put(b);
    }
  }

 private:
  void Escape(unsigned char b) {
    cursor_[0] = '=';
    cursor_[1] = kHex[b >> 4];
    cursor_[2] = kHex[b & 0x0F];
    cursor_ += 3;
    lineLength_ += 3;
  }

  void AfterByte() {
    endsInSoftBreak_ = false;
    if (lineLength_ > QuotedPrintableEncoder::kMaxLineBeforeBreak) {
      cursor_[0] = '=';
      cursor_[1] = '\r';
      cursor_[2] = '\n';
      cursor_ += 3;
      lineLength_ = 0;
      endsInSoftBreak_ = true;
    }
  }

  // At most an escape per byte, and a soft break at most every 24 bytes since
  // a line takes up to 3 characters per byte before it exceeds the limit.
  static constexpr std::size_t MaxOutput(std::size_t count) {
    return 3 * count + 3 * (count / 24 + 1);
  }

  std::string out_;
  char* cursor_ = nullptr;
  std::size_t lineLength_ = 0;
  bool endsInSoftBreak_ = false;
};

bool IsLineBreak(unsigned char b) {
  return b == '\r' || b == '\n';
}

}  // namespace

std::string QuotedPrintableEncoder::Encode(Stream& source, int64_t byteCount) {
  int64_t available = source.Size() - source.Position();
  int64_t n = byteCount < available ? byteCount : available;
  if (n <= 0) return {};

  auto remaining = static_cast<std::size_t>(n);
  QpWriter writer(remaining);
  std::array<unsigned char, kBlockSize> block;
  // A TAB or space that ends a block waits for the first byte of the next
  // block to decide whether it stands before a line break.
  int pendingBlank = -1;
  while (remaining > 0) {
    std::size_t size = remaining < kBlockSize ? remaining : kBlockSize;
    source.ReadExactly(block.data(), size);
    remaining -= size;
    writer.BeginBlock(size + 1);
    if (pendingBlank >= 0) {
      writer.PutBlank(static_cast<unsigned char>(pendingBlank), IsLineBreak(block[0]));
      pendingBlank = -1;
    }
    std::size_t last = size - 1;
    for (std::size_t i = 0; i < last; ++i) {
      unsigned char b = block[i];
      if (kKinds[b] == kBlank)
        writer.PutBlank(b, IsLineBreak(block[i + 1]));
      else
        writer.Put(b);
    }
    if (kKinds[block[last]] == kBlank && remaining > 0)
      pendingBlank = block[last];
    else
      writer.Put(block[last]);
    writer.EndBlock();
  }
  return writer.Finish();
}

}  // namespace quillo
