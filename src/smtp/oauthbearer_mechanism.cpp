// OAUTHBEARER (RFC 7628): the user name, the server's host and port, and the
// bearer token; the error challenge of a rejected token is answered "AQ=="
// (its row).
#include <string>
#include <string_view>

#include "smtp/auth_mechanisms.h"

namespace quillo {
namespace {

// RFC 5801 saslname: "=" and "," would end the GS2 header field early.
std::string EscapeSaslName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '=') {
      out += "=3D";
    } else if (c == ',') {
      out += "=2C";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Secret OAuthBearerResponse(std::string_view user, std::string_view host, uint16_t port,
                           const Secret& token) {
  constexpr std::string_view kCtrlA = "\x01";
  CheckSaslField(user, '\x01', "user name", SaslMechanism::kOAuthBearer);
  CheckSaslField(host, '\x01', "host name", SaslMechanism::kOAuthBearer);
  CheckSaslField(token.View(), '\x01', "token", SaslMechanism::kOAuthBearer);
  // Everything but the token is public, so it is built as a plain string.
  const std::string head = "n,a=" + EscapeSaslName(user) + ",\x01host=" + std::string(host) +
                           "\x01port=" + std::to_string(port) +
                           "\x01"
                           "auth=Bearer ";
  Secret response = Secret::WithCapacity(head.size() + token.Size() + 2);
  response.Append(head);
  response.Append(token.View());
  response.Append(kCtrlA);
  response.Append(kCtrlA);
  return response;
}

Secret OAuthBearerInitialResponse(const SaslCredentials& credentials) {
  return OAuthBearerResponse(credentials.user, credentials.host, credentials.port,
                             credentials.secret);
}

}  // namespace quillo
