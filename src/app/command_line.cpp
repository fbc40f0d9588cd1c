/*
 * Splits the host argument into host and port, builds the usage text, and blanks an argument in
 * place. ParseServerAddress tries a bracketed literal, then a single colon followed by a port, and
 * otherwise keeps the whole argument as the host on port 25.
 */
#include "app/command_line.h"

#include <cstring>
#include <optional>

namespace quillo {

std::string UsageText() {
  // Every line, the leading empty one included, ends in CR LF.
  std::string text = "\r\n";
  text += "[the Quillo project] / Quillo 1.08 usage: \r\n";
  text += std::string(61, '=') + "\r\n";
  text += "Quillo %from %to %filename %host %subject [%user] [%password]\r\n";
  text += "\r\n";
  return text;
}

namespace {

// The port of ":PORT", nothing when the text is not one.
std::optional<uint16_t> ReadPort(std::string_view text) {
  // At most six characters is a colon and five digits, so the value stays well within uint32_t
  // before the range test; ":0" and ":70000" fail that test.
  if (text.size() < 2 || text.size() > 6 || text.front() != ':') return std::nullopt;
  uint32_t port = 0;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace

ServerAddress ParseServerAddress(std::string_view argument) {
  ServerAddress address{std::string(argument), 25};
  if (argument.starts_with('[')) {
    const std::size_t close = argument.find(']');
    // An unclosed bracket, or "[]", keeps the whole argument as the host.
    if (close == std::string_view::npos || close == 1) return address;
    const std::string_view rest = argument.substr(close + 1);
    const std::optional<uint16_t> port = ReadPort(rest);
    // Text after the bracket that is no valid port, such as "[::1]x", also keeps the argument
    // whole.
    if (!rest.empty() && !port) return address;
    address.host = std::string(argument.substr(1, close - 1));
    address.port = port.value_or(25);
    return address;
  }
  // More than one colon: a bare IPv6 address, which cannot carry a port.
  const std::size_t colon = argument.find(':');
  // A leading colon, or a second one, leaves the whole argument as the host on port 25.
  if (colon == std::string_view::npos || colon == 0 ||
      argument.find(':', colon + 1) != std::string_view::npos) {
    return address;
  }
  // "host:abc" stays whole, because ReadPort refuses ":abc".
  if (const std::optional<uint16_t> port = ReadPort(argument.substr(colon))) {
    address.host = std::string(argument.substr(0, colon));
    address.port = *port;
  }
  return address;
}

void ScrubArgument(char* argument) {
  // strlen stops at the first NUL, so only the bytes of this string are zeroed.
  if (argument != nullptr) std::memset(argument, 0, std::strlen(argument));
}

}  // namespace quillo
