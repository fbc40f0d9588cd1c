#include "coders/uu_encoder.h"

namespace quillo {

std::string UUEncoderBase::Encode(Stream& source, int64_t byteCount) {
  int64_t start = source.Position();
  std::string result = EncodeWithPrefix(source, byteCount, 1);
  int64_t consumed = source.Position() - start;
  // A length character has 64 values; lines are at most 45 bytes, and a longer
  // piece wraps like the classic (count & 077) instead of reading past the table.
  result[0] = CodingTable()[static_cast<std::size_t>(consumed) & 63];
  return result;
}

}  // namespace quillo
