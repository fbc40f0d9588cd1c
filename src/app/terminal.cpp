/*
 * Writes to raw descriptors and makes text fit to show on a terminal. WriteAll loops over partial
 * writes, and Printable walks text byte by byte, using Utf8Length to tell well-formed UTF-8
 * sequences, which it keeps, from stray bytes, and AppendEscaped to render each control byte as
 * "\xNN".
 */
#include "app/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillo {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // A write interrupted by a signal is retried; a write of zero bytes would loop forever, so it
    // is reported as EIO.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    // After a partial write the rest of text waits for the next round.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void WriteText(int fd, std::string_view text) {
  (void)WriteAll(fd, text);
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscaped(std::string& shown, unsigned char byte) {
  shown += "\\x";
  // High nibble, then low: byte 0x1b gives "\x1b".
  shown += kHex[byte >> 4];
  shown += kHex[byte & 15];
}

bool InRange(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
  // Reading past the end counts as a mismatch, so a sequence cut short by the end of text is not
  // well-formed.
  if (at >= text.size()) return false;
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Leads 0xC0 and 0xC1 are excluded because they only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) return InRange(text, at + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms, no surrogates.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    // After E0 the second byte must be A0 or more, after ED at most 9F; ED A0 80, a surrogate,
    // gives 0.
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return InRange(text, at + 1, low, high) && InRange(text, at + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 the second byte must be 90 or more, after F4 at most 8F, which keeps code points
    // from U+10000 to U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return InRange(text, at + 1, low, high) && InRange(text, at + 2, 0x80, 0xBF) &&
                   InRange(text, at + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Among ASCII bytes only 0x00 to 0x1f and 0x7f are escaped, so a tab shows as "\x09" and a CR
    // as "\x0d".
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f) {
        AppendEscaped(shown, byte);
      } else {
        shown += text[i];
      }
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      // Not UTF-8 here: a terminal reading 8-bit text takes 0x80 to 0x9f as
      // controls (0x9b opens a CSI sequence).
      if (byte <= 0x9f) {
        AppendEscaped(shown, byte);
      } else {
        shown += text[i];
      }
      ++i;
      continue;
    }
    // U+0080 to U+009F, the C1 controls, as UTF-8.
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // Both bytes are escaped: U+009B, C2 9B, shows as "\xc2\x9b".
      AppendEscaped(shown, byte);
      AppendEscaped(shown, static_cast<unsigned char>(text[i + 1]));
    } else {
      // Any other well-formed sequence is copied whole, and i moves past all of its bytes.
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

}  // namespace quillo
