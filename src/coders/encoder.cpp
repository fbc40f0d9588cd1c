/*
 * Gives each encoder a text entry that wraps the text in a memory stream and encodes all of it.
 */
#include "coders/encoder.h"

namespace quillo {

std::string Encoder::Encode(std::string_view text) {
  ReadMemoryStream source(text);
  return Encode(source, kEncodeAll);
}

std::string EncodeOnce(EncoderFactory factory, std::string_view text) {
  std::unique_ptr<Encoder> encoder = factory();
  return encoder->Encode(text);
}

}  // namespace quillo
