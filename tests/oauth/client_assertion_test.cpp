/*
 * Tests MakeClientAssertion against the openssl command-line tool. It makes a throwaway RSA key
 * and self-signed certificate in a temporary directory, builds a JWT at a fixed time, decodes its
 * header and claims with base64, and checks the thumbprints and the signature with what openssl
 * computes. The helpers run shell commands through popen and system, so openssl, base64, printf
 * and tr must be on the PATH.
 */
#include "oauth/client_assertion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "oauth/oauth_client_error.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// What a shell command prints; the test's reference comes from the openssl
// command, not from the code under test.
std::string Output(const std::string& command) {
  // pclose runs when the pipe leaves scope; if popen fails the pointer is null, the read loop is
  // skipped and the result is empty.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  // Trailing newlines and '=' padding are stripped so output compares with unpadded base64url.
  std::array<char, 256> buffer{};
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get())) text += buffer.data();
  while (!text.empty() && (text.back() == '\n' || text.back() == '=')) text.pop_back();
  return text;
}

std::string Base64UrlDecode(std::string text) {
  // Turns base64url into standard base64 and restores the padding: a 10-character segment gets two
  // '=' to reach 12.
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  return Output("printf '%s' '" + text + "' | base64 -d");
}

TEST(ClientAssertion, SignedByTheKeyForTheAudienceWithTheCertificatesThumbprints) {
  std::string pattern = (fs::temp_directory_path() / "quillo-jwt-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string key = (dir / "key.pem").string();
  const std::string cert = (dir / "cert.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=quillo -days 2 "
                         "-keyout '" +
                         key + "' -out '" + cert + "' 2>/dev/null")
                            .c_str()),
            0);
  // A fixed instant, 1,800,000,000 seconds after the epoch, makes iat predictable.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  const std::string jwt =
      MakeClientAssertion("app-id", "https://login.example/token", key, cert, now);

  const std::size_t dot1 = jwt.find('.');
  const std::size_t dot2 = jwt.find('.', dot1 + 1);
  ASSERT_NE(dot2, std::string::npos);
  const auto header = nlohmann::json::parse(Base64UrlDecode(jwt.substr(0, dot1)));
  const auto claims = nlohmann::json::parse(Base64UrlDecode(jwt.substr(dot1 + 1, dot2 - dot1 - 1)));
  EXPECT_EQ(header["alg"], "RS256");
  const std::string der = "openssl x509 -in '" + cert + "' -outform DER | openssl dgst -";
  // Both thumbprints are hashes of the certificate's DER form in base64url; Output drops the
  // padding.
  const std::string toUrl = " -binary | base64 -w0 | tr '+/' '-_'";
  EXPECT_EQ(header["x5t"], Output(der + "sha1" + toUrl));
  EXPECT_EQ(header["x5t#S256"], Output(der + "sha256" + toUrl));
  EXPECT_EQ(claims["iss"], "app-id");
  EXPECT_EQ(claims["sub"], "app-id");
  EXPECT_EQ(claims["aud"], "https://login.example/token");
  // The assertion must be valid for 300 seconds from its issue time.
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 300);
  EXPECT_EQ(claims["iat"], 1'800'000'000);

  // The signature checks out with the certificate's public key.
  const fs::path input = dir / "input";
  const fs::path signature = dir / "signature";
  std::FILE* out = std::fopen(input.c_str(), "w");
  // The signed input is header and claims, everything before the second dot.
  std::fputs(jwt.substr(0, dot2).c_str(), out);
  std::fclose(out);
  std::string sig = jwt.substr(dot2 + 1);
  for (char& c : sig) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (sig.size() % 4 != 0) sig += '=';
  ASSERT_EQ(
      std::system(("printf '%s' '" + sig + "' | base64 -d > '" + signature.string() + "'").c_str()),
      0);
  EXPECT_EQ(Output("openssl x509 -in '" + cert + "' -pubkey -noout > '" + (dir / "pub").string() +
                   "' && openssl dgst -sha256 -verify '" + (dir / "pub").string() +
                   "' -signature '" + signature.string() + "' '" + input.string() + "'"),
            "Verified OK");

  // Passing the certificate where the key goes, with no certificate path, must raise
  // OAuthClientError.
  EXPECT_THROW(MakeClientAssertion("app-id", "aud", cert, "", now), OAuthClientError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillo
