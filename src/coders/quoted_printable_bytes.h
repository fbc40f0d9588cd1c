// What quoted-printable makes of each byte, one table for both encoders.
#pragma once

#include <array>

namespace quillo::qp {

// The order counts: the encoders test kind >= kCr to catch either line-end byte, so kCr and kLf
// must stay the last two kinds.
enum ByteKind : unsigned char { kPlain, kEscaped, kBlank, kCr, kLf };

constexpr std::array<ByteKind, 256> MakeKinds() {
  std::array<ByteKind, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    // Runs at compile time over all 256 values; "=" joins the bytes outside 33..126 as kEscaped,
    // while blank and TAB get their own kind.
    if (b == '\r')
      kinds[b] = kCr;
    else if (b == '\n')
      kinds[b] = kLf;
    else if (b == ' ' || b == '\t')
      kinds[b] = kBlank;
    else if (b >= 33 && b <= 126 && b != '=')
      kinds[b] = kPlain;
    else
      kinds[b] = kEscaped;
  }
  return kinds;
}

inline constexpr std::array<ByteKind, 256> kKinds = MakeKinds();
inline constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace quillo::qp
