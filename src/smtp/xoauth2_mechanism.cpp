// XOAUTH2: the user name and the bearer token; the error challenge of a
// rejected token is answered with an empty line (its row).
#include <string_view>

#include "smtp/auth_mechanisms.h"

namespace quillo {

Secret XOAuth2Response(std::string_view user, const Secret& token) {
  constexpr std::string_view kUser = "user=";
  constexpr std::string_view kAuth = "auth=Bearer ";
  constexpr std::string_view kCtrlA = "\x01";
  CheckSaslField(user, '\x01', "user name", SaslMechanism::kXOAuth2);
  CheckSaslField(token.View(), '\x01', "token", SaslMechanism::kXOAuth2);
  Secret response =
      Secret::WithCapacity(kUser.size() + user.size() + kAuth.size() + token.Size() + 3);
  response.Append(kUser);
  response.Append(user);
  response.Append(kCtrlA);
  response.Append(kAuth);
  response.Append(token.View());
  response.Append(kCtrlA);
  response.Append(kCtrlA);
  return response;
}

Secret XOAuth2InitialResponse(const SaslCredentials& credentials) {
  return XOAuth2Response(credentials.user, credentials.secret);
}

}  // namespace quillo
