// Pure checks on the bytes of a TLS stream, for telling TLS from plain text.
// In net, below both users: the TLS session and the SMTP greeting check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillo {

// Whether bytes could be the start of a TLS record: a known content type
// (0x14 to 0x17), then version major 3 and a minor version of at most 4. A
// prefix shorter than the header is judged on the bytes it has; an empty one
// is not a record. "220 " is not; "\x16\x03\x01" is.
bool LooksLikeTlsRecord(std::string_view bytes);

// The bytes as one line a user can read: up to the first CR or LF, at most
// maxLength bytes, other control and non-ASCII bytes as \xNN.
std::string PrintableExcerpt(std::string_view bytes, std::size_t maxLength);

}  // namespace quillo
