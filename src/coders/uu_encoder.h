// UUE and XXE: 3-to-4 text led by one character that gives the byte count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "coders/encoder_3to4.h"

namespace quillo {

// The UUE alphabet: the grave accent, then "!" (33) to "_" (95) in code order.
inline constexpr std::string_view kUUAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
// The XXE alphabet.
inline constexpr std::string_view kXXAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Puts the table character of the consumed byte count in front of the text;
// Encode(stream, 45) gives one full line. Throws like Encoder3to4.
class UUEncoderBase : public Encoder3to4 {
 public:
  using Encoder::Encode;
  std::string Encode(Stream& source, int64_t byteCount = kEncodeAll) override;

 protected:
  using Encoder3to4::Encoder3to4;
};

class UUEncoder : public UUEncoderBase {
 public:
  UUEncoder() : UUEncoderBase(kUUAlphabet, kUUAlphabet[0]) {}
};

class XXEncoder : public UUEncoderBase {
 public:
  XXEncoder() : UUEncoderBase(kXXAlphabet, kXXAlphabet[0]) {}
};

}  // namespace quillo
