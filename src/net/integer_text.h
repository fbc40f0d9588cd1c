// The text-to-integer conversion that dotted quads and reply codes are read
// with: leading blanks skipped, an optional sign, decimal digits, or
// hexadecimal digits after "$", "x" or "0x" (either letter case).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillo {

// The whole text as a 32-bit integer; nothing when any byte is left over, no
// digit is present or the value does not fit.
std::optional<int32_t> ReadInteger(std::string_view text);

}  // namespace quillo
