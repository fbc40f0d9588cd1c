// Base64 of RFC 2045 without line breaks, as an encoder and as a plain helper.
#pragma once

#include <string>
#include <string_view>

#include "coders/encoder_3to4.h"

namespace quillo {

// The base64 alphabet; position 0 first.
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kBase64Fill = '=';

// Appends the base64 text of bytes to out, for callers that build text in place.
void Base64EncodeAppend(std::string& out, std::string_view bytes);

// Base64 over a stream; Encode(stream, 57) gives one 76-character body line.
class Base64Encoder : public Encoder3to4 {
 public:
  Base64Encoder() : Encoder3to4(kBase64Alphabet, kBase64Fill) {}
};

}  // namespace quillo
