// Strict base64 decoding of RFC 4648 text, for the short texts servers send
// (SASL challenges), not for message bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// The bytes of text, or nothing when text is not canonical base64: its length
// must be a multiple of four, every character from the alphabet, "=" only as
// the last one or two characters, and the bits the fill leaves over zero. No
// blanks or line breaks are skipped. An empty text gives no bytes.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace quillo
