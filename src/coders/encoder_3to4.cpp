#include "coders/encoder_3to4.h"

#include "util/errors.h"

namespace quillo {

void Encode3to4(std::string_view bytes, std::string_view table, char fill, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const char* t = table.data();
  std::size_t n = bytes.size();
  std::size_t whole = n - n % 3;
  for (std::size_t i = 0; i < whole; i += 3, out += 4) {
    // Read the group before writing: the output may overwrite it in place.
    unsigned b1 = in[i], b2 = in[i + 1], b3 = in[i + 2];
    out[0] = t[b1 >> 2];
    out[1] = t[((b1 & 0x03) << 4) | (b2 >> 4)];
    out[2] = t[((b2 & 0x0F) << 2) | (b3 >> 6)];
    out[3] = t[b3 & 0x3F];
  }
  if (std::size_t rest = n - whole; rest > 0) {
    unsigned b1 = in[whole];
    unsigned b2 = rest == 2 ? in[whole + 1] : 0;
    out[0] = t[b1 >> 2];
    out[1] = t[((b1 & 0x03) << 4) | (b2 >> 4)];
    out[2] = rest == 2 ? t[(b2 & 0x0F) << 2] : fill;
    out[3] = fill;
  }
}

std::string Encoder3to4::Encode(Stream& source, int64_t byteCount) {
  return EncodeWithPrefix(source, byteCount, 0);
}

std::string Encoder3to4::EncodeWithPrefix(Stream& source, int64_t byteCount,
                                          std::size_t prefixLength) {
  if (byteCount != kEncodeAll && byteCount % 3 > 0) throw UnevenSize();
  int64_t available = source.Size() - source.Position();
  int64_t n = byteCount < available ? byteCount : available;
  if (n <= 0) return std::string(prefixLength, '\0');

  auto count = static_cast<std::size_t>(n);
  std::string result(prefixLength + Encoded3to4Length(count), '\0');
  // The input is read into the tail of the result and encoded forwards in
  // place: one allocation, and the writes never overtake unread input.
  char* text = result.data() + prefixLength;
  char* input = result.data() + result.size() - count;
  source.ReadExactly(input, count);
  Encode3to4(std::string_view(input, count), codingTable_, fillChar_, text);
  return result;
}

}  // namespace quillo
