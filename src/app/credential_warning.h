// The warning that a password or OAuth token is about to cross the network
// unencrypted.
#pragma once

#include <string>
#include <string_view>

#include "smtp/sasl.h"

namespace quillo {

// Whether the channel the credentials go over is encrypted (TLS).
enum class ChannelSecurity { kPlainText, kEncrypted };

// Whether host names this machine: "localhost" (any letter case, a final dot
// allowed), an IPv4 address in 127.0.0.0/8, or the IPv6 loopback ::1 in any
// spelling (an IPv4-mapped 127.0.0.0/8 address too); brackets around an IPv6
// address are allowed. Anything else, other names that may resolve to this
// machine included, is not.
bool IsLoopbackHost(std::string_view host);

// The line to print on standard error before a password or token goes to
// host over channel; empty when the channel is encrypted or host is loopback.
std::string UnencryptedCredentialWarning(std::string_view host, CredentialKind credential,
                                         ChannelSecurity channel);

}  // namespace quillo
