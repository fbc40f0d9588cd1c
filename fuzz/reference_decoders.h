// Decoders written for the fuzz targets from the published alphabets and
// rules, independent of the encoders they check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::fuzz {

inline constexpr std::string_view kReferenceBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The grave accent, then "!" (33) to "_" (95).
inline constexpr std::string_view kReferenceUU =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr std::string_view kReferenceXX =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The value of each alphabet character, -1 for the others.
inline std::array<int, 256> ValuesOf(std::string_view alphabet) {
  std::array<int, 256> values;
  values.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return values;
}

// Decodes 3-to-4 text into count bytes; the places of a short final group
// past its bytes (fill) are not looked at. None when the text does not fit.
inline std::optional<std::string> Decode3to4(std::string_view text, std::string_view alphabet,
                                             std::size_t count) {
  if (text.size() % 4 != 0 || count > text.size() / 4 * 3 || count + 3 <= text.size() / 4 * 3) {
    return std::nullopt;
  }
  const std::array<int, 256> values = ValuesOf(alphabet);
  std::string bytes;
  for (std::size_t i = 0; i < text.size() && bytes.size() < count; i += 4) {
    uint32_t group = 0;
    const std::size_t used = count - bytes.size() >= 3 ? 4 : count - bytes.size() + 1;
    for (std::size_t k = 0; k < 4; ++k) {
      int value = k < used ? values[static_cast<unsigned char>(text[i + k])] : 0;
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    for (int shift = 16; shift >= 0 && bytes.size() < count; shift -= 8) {
      bytes += static_cast<char>(group >> shift & 0xFF);
    }
  }
  return bytes;
}

// Base64 with "=" fill: the byte count follows from the fill at the end, and
// fill anywhere else fails as a character outside the alphabet.
inline std::optional<std::string> DecodeBase64(std::string_view text) {
  std::size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  if (text.size() % 4 != 0) return std::nullopt;
  return Decode3to4(text, kReferenceBase64, text.size() / 4 * 3 - fill);
}

// The byte of "=XX" at text[at], with two upper-case hex digits; none otherwise.
inline std::optional<char> HexEscape(std::string_view text, std::size_t at) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (at + 2 >= text.size() || text[at] != '=') return std::nullopt;
  const int high = digit(text[at + 1]), low = digit(text[at + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<char>(high * 16 + low);
}

}  // namespace quillo::fuzz
