// What the client makes with OpenSSL's libcrypto: the signed client
// assertion, PKCE's verifier and challenge, random state.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quillo {

// base64url without padding.
std::string Base64Url(std::string_view bytes);

// An RS256 JWT (RFC 7523) saying clientId to audience, valid for five
// minutes from now, with a random jti; with a certificate file, its SHA-1 and
// SHA-256 thumbprints in x5t and x5t#S256. Throws OAuthClientError (kSettings)
// for a key or certificate it cannot read.
std::string MakeClientAssertion(std::string_view clientId, std::string_view audience,
                                const std::string& keyFile, const std::string& certificateFile,
                                std::chrono::system_clock::time_point now);

// count random bytes as base64url.
std::string RandomToken(std::size_t count);

// The S256 challenge of a PKCE verifier: base64url(SHA-256(verifier)).
std::string PkceChallenge(std::string_view verifier);

}  // namespace quillo
