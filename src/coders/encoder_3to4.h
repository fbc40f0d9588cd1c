// Encoders that turn each group of three bytes into four characters of a
// 64-character alphabet (base64, UUE, XXE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coders/encoder.h"

namespace quillo {

// Characters that n input bytes become: four per started group of three.
constexpr std::size_t Encoded3to4Length(std::size_t n) {
  return 4 * ((n + 2) / 3);
}

// Writes the 3-to-4 encoding of bytes to out, which must hold
// Encoded3to4Length(bytes.size()) characters. A short final group gets fill in
// place of the characters it does not produce. out may overlap the input when
// the input ends where the output ends (each group is read before it is written).
void Encode3to4(std::string_view bytes, std::string_view table, char fill, char* out);

class Encoder3to4 : public Encoder {
 public:
  using Encoder::Encode;

  // Encodes the bytes in one read. Throws MailError "Uneven size in Encode."
  // before reading when byteCount is limited and not a multiple of 3.
  std::string Encode(Stream& source, int64_t byteCount = kEncodeAll) override;

  // The 64-character output alphabet; position 0 first.
  std::string_view CodingTable() const { return codingTable_; }
  // Stands for the characters a short final group does not produce.
  char FillChar() const { return fillChar_; }

 protected:
  // table must be 64 characters that outlive the encoder.
  Encoder3to4(std::string_view table, char fill) : codingTable_(table), fillChar_(fill) {}

  // The 3-to-4 text with prefixLength unset characters in front of it, so a
  // subclass can put a prefix there without copying the text.
  std::string EncodeWithPrefix(Stream& source, int64_t byteCount, std::size_t prefixLength);

 private:
  std::string_view codingTable_;
  char fillChar_;
};

}  // namespace quillo
