/*
 * Checks UTF-8 over raw bytes in two ways. ValidUtf8CharLength judges one character at the start
 * of a view, and IsValidUtf8 steps through a whole text with it. Utf8Validator keeps the same
 * rules as state across pieces, so a character split between two Feed calls is judged as if it had
 * arrived whole. Both narrow only the second byte's range by lead byte; later continuation bytes
 * need only lie in 0x80 to 0xBF.
 */
#include "util/utf8.h"

namespace quillo {

bool IsAscii(std::string_view bytes) {
  unsigned char any = 0;
  // ORs all bytes together; the result stays below 0x80 only if no byte had its top bit set, and
  // an empty view counts as ASCII.
  for (char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

std::size_t ValidUtf8CharLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  // The range of the second byte narrows where the lead alone would allow an
  // overlong form, a surrogate or a code point above U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because their two-byte forms could only encode code points below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 9F BF would be an overlong three-byte form, hence the lower bound A0; ED A0 and up would
    // be surrogates, hence the upper bound 9F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the view gives 0, the same as a malformed one.
  if (bytes.size() < length) return 0;
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII bytes skip the call to ValidUtf8CharLength.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = ValidUtf8CharLength(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void Utf8Validator::Feed(std::string_view bytes) {
  // The loop stops at the first bad byte, and valid_ stays false for every later Feed, so nothing
  // after it is examined.
  for (std::size_t i = 0; i < bytes.size() && valid_; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (needed_ > 0) {
      if (c < low_ || c > high_) {
        valid_ = false;
        return;
      }
      --needed_;
      // After the second byte, the remaining continuation bytes take the plain range again,
      // undoing any narrowing the lead byte set.
      low_ = 0x80;
      high_ = 0xBF;
      continue;
    }
    if (c < 0x80) continue;
    // The second byte's range rules out overlong forms, surrogates and
    // code points above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      needed_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      needed_ = 2;
      if (c == 0xE0) low_ = 0xA0;
      if (c == 0xED) high_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      needed_ = 3;
      if (c == 0xF0) low_ = 0x90;
      if (c == 0xF4) high_ = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF can never start a character.
      valid_ = false;
    }
  }
}

}  // namespace quillo
