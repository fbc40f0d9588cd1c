// The command line of the quillo program: identification, usage text and
// the host argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

// Sent as the X-Mailer value and set as the client's mail agent.
inline constexpr std::string_view kIdentification = "Quillo 1.08 (the Quillo project)";
// The version --version shows.
inline constexpr std::string_view kProgramVersion = "1.08";

// The five usage lines, each ended by CR LF.
std::string UsageText();

// The SMTP server named by the host argument.
struct ServerAddress {
  std::string host;
  uint16_t port = 25;
};

// A host argument may end in ":PORT" (decimal, 1 to 65535). An IPv6 address
// takes a port only inside brackets ("[::1]:2525"; "[::1]" alone is port 25);
// a bare one ("::1") is on port 25. Anything else is a host name as it
// stands, on port 25.
ServerAddress ParseServerAddress(std::string_view argument);

// Overwrites an argument in place, so that the process list no longer shows
// it once it has been copied.
void ScrubArgument(char* argument);

}  // namespace quillo
