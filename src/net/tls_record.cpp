/*
 * Classifies raw stream bytes. LooksLikeTlsRecord tests a TLS record header against whatever
 * prefix is present, and PrintableExcerpt turns bytes into one readable line for messages.
 */
#include "net/tls_record.h"

#include <algorithm>
#include <string>

namespace quillo {

bool LooksLikeTlsRecord(std::string_view bytes) {
  if (bytes.empty()) return false;
  const auto type = static_cast<unsigned char>(bytes[0]);
  // change_cipher_spec, alert, handshake, application_data
  if (type < 0x14 || type > 0x17) return false;
  // Each later byte is checked only when it exists, so a lone 0x16 already passes.
  if (bytes.size() > 1 && bytes[1] != 0x03) return false;
  if (bytes.size() > 2 && static_cast<unsigned char>(bytes[2]) > 0x04) return false;
  return true;
}

std::string PrintableExcerpt(std::string_view bytes, std::size_t maxLength) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto end = bytes.find_first_of("\r\n");
  // With no CR or LF, find gives npos and min leaves maxLength and the size as the bounds.
  bytes = bytes.substr(0, std::min({end, maxLength, bytes.size()}));
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace quillo
