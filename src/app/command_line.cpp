#include "app/command_line.h"

#include <cstring>

namespace quillo {

std::string UsageText() {
  std::string text = "\r\n";
  text += "[the Quillo project] / Quillo 1.08 usage: \r\n";
  text += std::string(61, '=') + "\r\n";
  text += "Quillo %from %to %filename %host %subject [%user] [%password]\r\n";
  text += "\r\n";
  return text;
}

ServerAddress ParseServerAddress(std::string_view argument) {
  ServerAddress address{std::string(argument), 25};
  std::size_t colon = argument.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return address;
  std::string_view digits = argument.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return address;
  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return address;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port < 1 || port > 65535) return address;
  address.host = std::string(argument.substr(0, colon));
  address.port = static_cast<uint16_t>(port);
  return address;
}

void ScrubArgument(char* argument) {
  if (argument != nullptr) std::memset(argument, 0, std::strlen(argument));
}

}  // namespace quillo
