// The send routine of the quillo program: one message from the command-line
// arguments, sent through one SMTP client, its outcome as a result code.
#pragma once

#include <chrono>
#include <string_view>

#include "util/time_limit.h"

namespace quillo {

// Result codes, also the process exit codes.
inline constexpr int kSent = 0;
inline constexpr int kFailedBeforeSession = 1;
inline constexpr int kFailedInSession = 2;
inline constexpr int kAuthenticationRejected = 3;

// Time limits of the program (the library's own defaults wait without limit).
struct SendOptions {
  // Each wait for a server reply; 10 minutes, no shorter than the client
  // time-outs that RFC 5321 recommends.
  TimeLimit readTimeout = std::chrono::minutes(10);
  // kNoTimeLimit: the platform's own connect time-out.
  TimeLimit connectTimeout = kNoTimeLimit;
};

// The options with QUILLO_TIMEOUT (whole seconds) applied when it holds a
// positive number: it replaces the read time-out and bounds the connect.
SendOptions SendOptionsFromEnvironment();

// Sends one message and returns 0 (accepted), 1 (failed before the SMTP
// session was open), 2 (failed after that, or a host without an address
// record) or 3 (authentication rejected). Raises nothing.
int SendMail(std::string_view sender, std::string_view recipients, std::string_view bodyFile,
             std::string_view host, std::string_view subject, std::string_view user,
             std::string_view password, const SendOptions& options = {});

}  // namespace quillo
