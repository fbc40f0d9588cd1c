// Quoted-printable of RFC 2045: printable ASCII as it is, other bytes as =XX,
// and soft line breaks ("=" CRLF) that keep every output line within 76 characters.
#pragma once

#include <cstdint>
#include <string>

#include "coders/encoder.h"

namespace quillo {

// CR and LF of the input are copied, so an input line ending in CRLF stays one.
class QuotedPrintableEncoder : public Encoder {
 public:
  using Encoder::Encode;

  // Encodes at most byteCount bytes read in blocks of kBlockSize. Raises
  // nothing of its own; stream failures pass through.
  std::string Encode(Stream& source, int64_t byteCount = kEncodeAll) override;

  static constexpr std::size_t kBlockSize = 8192;
  // A soft break follows as soon as the line since the last soft break holds
  // more than this many characters.
  static constexpr std::size_t kMaxLineBeforeBreak = 71;
};

}  // namespace quillo
