// The built-in provider profiles: where each provider's submission server
// is, how to reach it, the mechanisms to prefer, the limits it documents, and
// advice for the replies it is known to give.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/account_settings.h"

namespace quillo {

struct ProviderProfile {
  std::string_view name;
  std::string_view host;  // "%s" stands for the region
  uint16_t port;
  TlsChoice tls;
  std::string_view mechanisms;  // names in order, blank-separated
  std::string_view user;        // the user name every account has; "" none
  ProviderLimits limits;
  bool needsRegion;
};

// Every profile, in the order the documents list them.
std::span<const ProviderProfile> ProviderProfiles();
// The profile of that name; nullptr when there is none.
const ProviderProfile* FindProfile(std::string_view name);
// The names of all profiles joined by ", ".
std::string KnownProfileNames();

// The profile's values as settings whose origin names it; region fills the
// host of a profile that needs one.
AccountSettings ProfileSettings(const ProviderProfile& profile, std::string_view region);

// Whether a reply came to an authentication with an OAuth token.
enum class CredentialUse { kOther, kToken };

// Advice for a reply of the provider's server (its basic code and its
// enhanced status, "" when none): what it means and what to do; "" when the
// profile knows nothing of it.
std::string_view ProviderAdvice(std::string_view profile, int code, std::string_view enhanced,
                                CredentialUse use);

}  // namespace quillo
