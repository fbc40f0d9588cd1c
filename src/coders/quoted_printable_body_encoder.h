// Quoted-printable of RFC 2045 for a whole message body that arrives as a
// stream of blocks, in constant memory whatever the length of its lines.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/byte_sink.h"

namespace quillo {

// The input's line ends (CR LF, a lone CR, a lone LF; LF CR is two) become
// CR LF; "=" and bytes outside 33..126 other than blank and TAB become =XX; a
// blank or TAB right before a line end or the end of the body becomes =XX too;
// soft breaks ("=" CR LF) keep every output line within kMaxLineLength
// characters and never split an =XX. Blocks may cut the text anywhere, even
// between the CR and LF of one line end; the output does not depend on where.
// The output ends in CR LF exactly when the body ends with a line end.
// Output goes to the sink in pieces of at least kPieceSize bytes, the last
// one at Finish; what the sink throws passes through.
class QuotedPrintableBodyEncoder {
 public:
  static constexpr std::size_t kMaxLineLength = 76;
  static constexpr std::size_t kPieceSize = 64 * 1024;

  // sink must outlive the encoder.
  explicit QuotedPrintableBodyEncoder(ByteSink& sink);
  QuotedPrintableBodyEncoder(const QuotedPrintableBodyEncoder&) = delete;
  QuotedPrintableBodyEncoder& operator=(const QuotedPrintableBodyEncoder&) = delete;

  // Encodes the next bytes of the body.
  void Feed(std::string_view block);
  // Encodes what waits for a following byte, hands the rest to the sink and
  // makes the encoder ready for another body.
  void Finish();

 private:
  // Bytes of input encoded between two checks for room in the buffer.
  static constexpr std::size_t kChunk = 4096;
  // The most one input byte can become: a soft break and an =XX.
  static constexpr std::size_t kMaxPerByte = 6;
  // The room for a full piece, the worst of a chunk and the last four-byte copy.
  static constexpr std::size_t kCapacity = kPieceSize + (kChunk + 2) * kMaxPerByte + 4;

  // Encodes [p, chunkEnd) of a block that ends at blockEnd; returns where it
  // stopped (one past chunkEnd when a CR LF straddles it).
  const unsigned char* EncodeChunk(const unsigned char* p, const unsigned char* chunkEnd,
                                   const unsigned char* blockEnd);
  // One byte other than a line end; beforeEnd: a line end or the end of the
  // body follows it.
  void PutUnit(unsigned char b, bool beforeEnd);
  void PutLineBreak() {
    out_[0] = '\r';
    out_[1] = '\n';
    out_ += 2;
    column_ = 0;
  }
  void Flush();

  ByteSink& sink_;
  std::unique_ptr<char[]> buffer_;
  char* out_;               // the next free byte of buffer_
  std::size_t column_ = 0;  // characters on the output line so far
  int pending_ = -1;        // the last byte of a block, waiting for the next byte
  bool afterCr_ = false;    // the last byte was a CR, so an LF next belongs to it
};

// The quoted-printable body text of a whole text, for small inputs and tests.
std::string EncodeQuotedPrintableBody(std::string_view text);

}  // namespace quillo
