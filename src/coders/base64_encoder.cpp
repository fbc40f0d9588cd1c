/*
 * Grows out once to the encoded length and lets Encode3to4 write straight into the new tail.
 */
#include "coders/base64_encoder.h"

namespace quillo {

void Base64EncodeAppend(std::string& out, std::string_view bytes) {
  std::size_t start = out.size();
  out.resize(start + Encoded3to4Length(bytes.size()));
  Encode3to4(bytes, kBase64Alphabet, kBase64Fill, out.data() + start);
}

}  // namespace quillo
