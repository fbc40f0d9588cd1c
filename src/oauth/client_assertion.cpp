/*
 * Builds the client's cryptographic pieces on libcrypto: unpadded base64url, random tokens, the
 * PKCE S256 challenge and an RS256-signed JWT client assertion. Digest hashes with any EVP
 * algorithm and serves both the PKCE challenge and the certificate thumbprints, while RandomToken
 * supplies the assertion's jti. MakeClientAssertion reads the PEM key and the optional
 * certificate, and builds the header and claims as JSON. It base64url-encodes them and signs the
 * dot-joined text with the key.
 */
#include "oauth/client_assertion.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "oauth/oauth_client_error.h"
#include "oauth/oauth_texts.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Closes the stream when its File goes out of scope, also when one of the throws below unwinds it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns the raw digest bytes, whose length follows md: 20 for SHA-1 and 32 for SHA-256.
std::string Digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Each full 3-byte group becomes four 6-bit characters. The bytes of "Man" give v = 0x4d616e and
  // the characters TWFu.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // A tail of one byte gives two characters and a tail of two bytes gives three, with no '='
  // padding, so a 4-byte input yields 6 characters.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (i + 1 < bytes.size()) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string RandomToken(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // RAND_bytes takes an int count, and a failure throws instead of returning a token. 16 bytes
  // give 22 characters.
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return Base64Url(std::string_view(reinterpret_cast<const char*>(bytes.data()), count));
}

std::string PkceChallenge(std::string_view verifier) {
  return Base64Url(Digest(EVP_sha256(), verifier));
}

std::string MakeClientAssertion(std::string_view clientId, std::string_view audience,
                                const std::string& keyFile, const std::string& certificateFile,
                                std::chrono::system_clock::time_point now) {
  // The "e" mode flag opens the file close-on-exec. A file that cannot be opened leaves keyStream
  // null and then key null, so it throws below like an unparsable key.
  File keyStream(std::fopen(keyFile.c_str(), "re"));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      keyStream ? PEM_read_PrivateKey(keyStream.get(), nullptr, nullptr, nullptr) : nullptr,
      EVP_PKEY_free);
  // Only RSA keys pass, to match the RS256 named in the header.
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    throw OAuthClientError(OAuthClientError::Kind::kSettings,
                           FormatText(oauth_text::kKeyUnreadable, {keyFile}));
  }
  nlohmann::json header{{"alg", "RS256"}, {"typ", "JWT"}};
  if (!certificateFile.empty()) {
    File certStream(std::fopen(certificateFile.c_str(), "re"));
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        certStream ? PEM_read_X509(certStream.get(), nullptr, nullptr, nullptr) : nullptr,
        X509_free);
    if (!cert) {
      throw OAuthClientError(OAuthClientError::Kind::kSettings,
                             FormatText(oauth_text::kCertificateUnreadable, {certificateFile}));
    }
    // i2d_X509 allocates the DER encoding into der. A failed encoding gives an empty string, and
    // both thumbprints hash these DER bytes.
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert.get(), &der);
    const std::string bytes(reinterpret_cast<const char*>(der), size > 0 ? size : 0);
    OPENSSL_free(der);
    header["x5t"] = Base64Url(Digest(EVP_sha1(), bytes));
    header["x5t#S256"] = Base64Url(Digest(EVP_sha256(), bytes));
  }
  // Seconds since the epoch. iat and nbf share this value and exp is 300 later, so an issued value
  // of 1000 gives exp 1300.
  const long long issued =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const nlohmann::json claims{{"iss", clientId},        {"sub", clientId}, {"aud", audience},
                              {"jti", RandomToken(16)}, {"iat", issued},   {"nbf", issued},
                              {"exp", issued + 300}};
  const std::string input = Base64Url(header.dump()) + "." + Base64Url(claims.dump());

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::size_t size = 0;
  // The first EVP_DigestSign, with a null buffer, only reports the maximum signature length in
  // size. The second call writes the signature, and resize trims it to the length actually
  // written.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    throw OAuthClientError(OAuthClientError::Kind::kSettings,
                           FormatText(oauth_text::kKeyUnreadable, {keyFile}));
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    throw OAuthClientError(OAuthClientError::Kind::kSettings,
                           FormatText(oauth_text::kKeyUnreadable, {keyFile}));
  }
  signature.resize(size);
  return input + "." + Base64Url(signature);
}

}  // namespace quillo
