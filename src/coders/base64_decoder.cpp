/*
 * Decodes through a 256-entry table built at compile time from kBase64Alphabet, with every other
 * byte marked kNotInAlphabet.
 */
#include "coders/base64_decoder.h"

#include <array>
#include <cstdint>

#include "coders/base64_encoder.h"

namespace quillo {
namespace {

constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
  // Empty text passes this check and the loop, yielding an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  if (!text.empty() && text.back() == kBase64Fill) {
    // Only the last two characters are taken as fill; an "=" anywhere earlier is not in the table
    // and fails in the loop.
    fill = text[text.size() - 2] == kBase64Fill ? 2 : 1;
  }

  const std::size_t digits = text.size() - fill;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int held = 0;
  // Each character adds 6 bits and a byte goes out once 8 are held: "QQ==" reads Q (16) twice, 12
  // bits, giving byte 0x41 with 4 zero bits left.
  for (std::size_t i = 0; i < digits; ++i) {
    const uint8_t value = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (value == kNotInAlphabet) return std::nullopt;
    bits = (bits << 6) | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // What a short last group leaves below its last byte must be zero, or two
  // texts would stand for the same bytes.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace quillo
