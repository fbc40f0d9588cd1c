#include "coders/quoted_printable_body_encoder.h"

#include <algorithm>
#include <cstring>

#include "coders/quoted_printable_bytes.h"

namespace quillo {
namespace {

using namespace qp;

// Characters before a soft break's "=".
constexpr std::size_t kSoftLimit = QuotedPrintableBodyEncoder::kMaxLineLength - 1;

// What a byte becomes inside a line, copied as four bytes of which width count.
struct Unit {
  char text[4];
  unsigned char width;
  ByteKind kind;
};

constexpr std::array<Unit, 256> MakeUnits() {
  std::array<Unit, 256> units{};
  for (int b = 0; b < 256; ++b) {
    Unit& u = units[b];
    u.kind = kKinds[b];
    if (u.kind == kEscaped) {
      u.text[0] = '=';
      u.text[1] = kHex[b >> 4];
      u.text[2] = kHex[b & 0x0F];
      u.width = 3;
    } else {
      u.text[0] = static_cast<char>(b);
      u.width = 1;
    }
  }
  return units;
}

constexpr std::array<Unit, 256> kUnits = MakeUnits();

bool IsLineEnd(unsigned char b) {
  return kKinds[b] >= kCr;
}

}  // namespace

QuotedPrintableBodyEncoder::QuotedPrintableBodyEncoder(ByteSink& sink)
    : sink_(sink), buffer_(new char[kCapacity]), out_(buffer_.get()) {}

void QuotedPrintableBodyEncoder::PutUnit(unsigned char b, bool beforeEnd) {
  const ByteKind kind = kKinds[b];
  const bool escape = kind == kEscaped || (kind == kBlank && beforeEnd);
  const std::size_t width = escape ? 3 : 1;
  // A unit may reach the last column only where no soft break must follow it.
  const std::size_t reach = column_ + width;
  if (reach > kSoftLimit && !(reach == kMaxLineLength && beforeEnd)) {
    out_[0] = '=';
    out_[1] = '\r';
    out_[2] = '\n';
    out_ += 3;
    column_ = 0;
  }
  if (escape) {
    out_[0] = '=';
    out_[1] = kHex[b >> 4];
    out_[2] = kHex[b & 0x0F];
    out_ += 3;
  } else {
    *out_++ = static_cast<char>(b);
  }
  column_ += width;
}

const unsigned char* QuotedPrintableBodyEncoder::EncodeChunk(const unsigned char* p,
                                                             const unsigned char* chunkEnd,
                                                             const unsigned char* blockEnd) {
  // Up to fastEnd the byte after p is at hand.
  const unsigned char* fastEnd = chunkEnd < blockEnd ? chunkEnd : blockEnd - 1;
  while (p < fastEnd) {
    const Unit& unit = kUnits[*p];
    if (unit.kind >= kCr) {
      PutLineBreak();
      p += unit.kind == kCr && p[1] == '\n' ? 2 : 1;
      continue;
    }
    // Most bytes fit the line and stand before no line end; the test is kept
    // free of branches on the byte's kind.
    const bool blankBeforeEnd = (unit.kind == kBlank) & IsLineEnd(p[1]);
    if ((column_ + unit.width <= kSoftLimit) & !blankBeforeEnd) {
      std::memcpy(out_, unit.text, 4);
      out_ += unit.width;
      column_ += unit.width;
    } else {
      PutUnit(*p, IsLineEnd(p[1]));
    }
    ++p;
  }
  if (p < chunkEnd) {
    // The block's last byte: what follows it comes with the next block.
    const ByteKind kind = kKinds[*p];
    if (kind >= kCr) {
      PutLineBreak();
      afterCr_ = kind == kCr;
    } else {
      pending_ = *p;
    }
    ++p;
  }
  return p;
}

void QuotedPrintableBodyEncoder::Feed(std::string_view block) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  const auto* end = p + block.size();
  if (p == end) return;
  if (pending_ >= 0) {
    PutUnit(static_cast<unsigned char>(pending_), IsLineEnd(*p));
    pending_ = -1;
  } else if (afterCr_) {
    afterCr_ = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    if (static_cast<std::size_t>(out_ - buffer_.get()) >= kPieceSize) Flush();
    p = EncodeChunk(p, p + std::min(kChunk, static_cast<std::size_t>(end - p)), end);
  }
}

void QuotedPrintableBodyEncoder::Finish() {
  if (pending_ >= 0) PutUnit(static_cast<unsigned char>(pending_), true);
  Flush();
  pending_ = -1;
  afterCr_ = false;
  column_ = 0;
}

void QuotedPrintableBodyEncoder::Flush() {
  const std::size_t used = static_cast<std::size_t>(out_ - buffer_.get());
  out_ = buffer_.get();
  if (used > 0) sink_.Write(std::string_view(buffer_.get(), used));
}

std::string EncodeQuotedPrintableBody(std::string_view text) {
  StringSink sink;
  QuotedPrintableBodyEncoder encoder(sink);
  encoder.Feed(text);
  encoder.Finish();
  return sink.TakeText();
}

}  // namespace quillo
