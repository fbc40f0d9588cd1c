/*
 * Decides whether a host text names the local machine, parsing IPv4 and IPv6 literals by hand into
 * byte arrays, and builds the warning for credentials about to go unencrypted to any other host.
 * IsLoopbackHost tries, in order, a bracketed IPv6 literal, the localhost names, a dotted IPv4
 * address, and then a bare IPv6 address. UnencryptedCredentialWarning stays silent for an
 * encrypted channel or a loopback host.
 */
#include "app/credential_warning.h"

#include <array>
#include <cstdint>
#include <optional>

#include "app/app_texts.h"
#include "util/strings.h"

namespace quillo {
namespace {

using Ipv4 = std::array<uint8_t, 4>;
using Ipv6 = std::array<uint8_t, 16>;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<int> HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Four decimal numbers 0..255 without leading zeros, as an address literal
// is written; the short forms some resolvers take ("127.1") are refused.
std::optional<Ipv4> ParseIpv4(std::string_view text) {
  Ipv4 address{};
  for (std::size_t part = 0; part < address.size(); ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    // At most three digits are read per part: in "1234" the fourth digit is left over and then
    // fails the test for a dot or the end; "256" fails the range test and "01" the leading-zero
    // test.
    while (digits < text.size() && IsDigit(text[digits]) && digits < 3) {
      value = value * 10 + (text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
    address[part] = static_cast<uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

// RFC 4291 2.2 text: groups of up to four hex digits, at most one "::", and
// an IPv4 address in place of the last two groups.
std::optional<Ipv6> ParseIpv6(std::string_view text) {
  Ipv6 address{};
  std::size_t filled = 0;  // bytes written so far
  std::optional<std::size_t> gapAt;
  // A leading "::" is taken here, because the loop expects a group before each colon.
  if (text.starts_with("::")) {
    gapAt = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    // No room left for another two-byte group means too many groups.
    if (filled + 2 > address.size()) return std::nullopt;
    // An IPv4 tail takes the last four bytes.
    if (const std::size_t end = text.find(':');
        end == std::string_view::npos && text.find('.') != std::string_view::npos) {
      const std::optional<Ipv4> tail = ParseIpv4(text);
      if (!tail || filled + 4 > address.size()) return std::nullopt;
      for (uint8_t byte : *tail) address[filled++] = byte;
      text = {};
      break;
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Up to four hex digits; a fifth stays in text and then fails the colon test.
    while (digits < text.size() && digits < 4) {
      const std::optional<int> digit = HexDigit(text[digits]);
      if (!digit) break;
      value = value * 16 + static_cast<unsigned>(*digit);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    address[filled++] = static_cast<uint8_t>(value >> 8);
    address[filled++] = static_cast<uint8_t>(value & 0xFF);
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    // gapAt keeps the byte offset where "::" stands; a second "::" is refused.
    if (!text.empty() && text.front() == ':') {
      if (gapAt) return std::nullopt;
      gapAt = filled;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single ":" at the end
    }
  }
  if (gapAt) {
    if (filled == address.size()) return std::nullopt;  // "::" must stand for a group at least
    // Example "1::2": filled is 4 and gapAt is 2, so the two tail bytes move to offsets 14 and 15
    // and the twelve bytes from offset 2 become zero. Copying the last byte first keeps the move
    // from overwriting bytes it has yet to copy.
    const std::size_t tail = filled - *gapAt;
    const std::size_t shift = address.size() - filled;
    for (std::size_t i = 0; i < tail; ++i) {
      address[address.size() - 1 - i] = address[filled - 1 - i];
    }
    for (std::size_t i = 0; i < shift; ++i) address[*gapAt + i] = 0;
  } else if (filled != address.size()) {
    return std::nullopt;
  }
  return address;
}

bool IsIpv6Loopback(const Ipv6& address) {
  // ::1
  bool zeros = true;
  // Every byte but the last must be zero for ::1.
  for (std::size_t i = 0; i + 1 < address.size(); ++i) zeros = zeros && address[i] == 0;
  if (zeros && address.back() == 1) return true;
  // ::ffff:127.x.y.z
  for (std::size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  return address[10] == 0xFF && address[11] == 0xFF && address[12] == 127;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::optional<Ipv6> address = ParseIpv6(host.substr(1, host.size() - 2));
    return address && IsIpv6Loopback(*address);
  }
  if (EqualsNoCase(host, "localhost") || EqualsNoCase(host, "localhost.")) return true;
  if (const std::optional<Ipv4> address = ParseIpv4(host)) return (*address)[0] == 127;
  // Without a colon, a host that is not an IPv4 literal is a name, and only the localhost names
  // count.
  if (host.find(':') == std::string_view::npos) return false;
  const std::optional<Ipv6> address = ParseIpv6(host);
  return address && IsIpv6Loopback(*address);
}

std::string UnencryptedCredentialWarning(std::string_view host, CredentialKind credential,
                                         ChannelSecurity channel) {
  // Encryption is tested first, so no host parsing happens on a TLS channel.
  if (channel == ChannelSecurity::kEncrypted || IsLoopbackHost(host)) return {};
  return FormatText(credential == CredentialKind::kOAuthToken ? app_text::kUnencryptedToken
                                                              : app_text::kUnencryptedPassword,
                    {host});
}

}  // namespace quillo
