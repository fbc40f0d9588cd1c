// PLAIN (RFC 4616): NUL, the user name, NUL, the password.
#include <string_view>

#include "smtp/auth_mechanisms.h"

namespace quillo {

Secret PlainResponse(std::string_view user, const Secret& password) {
  // The length is given explicitly, because a string_view built from "\0" alone would be empty.
  constexpr std::string_view kNul("\0", 1);
  // Both fields are checked before building, because a NUL inside either would move where the
  // server splits the response.
  CheckSaslField(user, '\0', "user name", SaslMechanism::kPlain);
  CheckSaslField(password.View(), '\0', "password", SaslMechanism::kPlain);
  // The size is two NULs plus both fields: user "u" and password "pw" give 5 bytes.
  Secret response = Secret::WithCapacity(2 + user.size() + password.Size());
  response.Append(kNul);
  response.Append(user);
  response.Append(kNul);
  response.Append(password.View());
  return response;
}

Secret PlainInitialResponse(const SaslCredentials& credentials) {
  return PlainResponse(credentials.user, credentials.secret);
}

}  // namespace quillo
