/*
 * Tests the OAuth HTTP client's endpoint check and its form encoding. CheckEndpointUrl gets a
 * table of URLs and must either accept each one or throw OAuthClientError of kind
 * kInsecureEndpoint. The curl client from MakeCurlHttpClient must run the same check before any
 * network work, and its error must not carry the posted secret. FormEncode and FormDecode are
 * checked for escaping reserved bytes and for decoding broken escapes leniently.
 */
#include "oauth/http_client.h"

#include <gtest/gtest.h>

#include "oauth/oauth_client_error.h"

namespace quillo {
namespace {

TEST(EndpointUrl, HttpsEverywhereAndPlainHttpOnlyOnLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://login.microsoftonline.com/common/oauth2/v2.0/token", true},
      {"HTTPS://example.com/token", true},
      {"http://127.0.0.1:8080/token", true},
      {"http://127.3.4.5/token", true},
      {"http://localhost:9/token", true},
      {"http://[::1]:9/token", true},
      {"http://example.com/token", false},
      {"http://127.0.0.1.example.com/token", false},
      {"http://127.0.0.1@example.com/token", false},
      {"http://10.0.0.1/token", false},
      {"http://[::2]/token", false},
      {"ftp://127.0.0.1/token", false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.allowed) {
      EXPECT_NO_THROW(CheckEndpointUrl(c.url));
    } else {
      // A refused URL must throw this error type with the insecure-endpoint kind; any other
      // exception escapes the catch and fails the test.
      try {
        CheckEndpointUrl(c.url);
        ADD_FAILURE() << "accepted";
      } catch (const OAuthClientError& error) {
        EXPECT_EQ(error.ErrorKind(), OAuthClientError::Kind::kInsecureEndpoint);
      }
    }
  }
}

TEST(EndpointUrl, TheCurlClientRefusesPlainHttpBeforeAnyConnection) {
  // Port 9 of a name that cannot resolve: only the check can answer.
  auto http = MakeCurlHttpClient(std::chrono::seconds(5));
  try {
    // The .invalid name cannot resolve, so getting kInsecureEndpoint shows the refusal came from
    // the check and not from a failed connection.
    http->PostForm("http://token.invalid:9/token", {{"client_secret", "s3cret"}});
    FAIL() << "no error";
  } catch (const OAuthClientError& error) {
    EXPECT_EQ(error.ErrorKind(), OAuthClientError::Kind::kInsecureEndpoint);
    EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
  }
}

TEST(FormEncoding, ReservedBytesAreEscapedAndDecodeBack) {
  const std::string value = "a b&c=d+e/%~\xC3\xA9";
  const std::string encoded = FormEncode({{"scope", value}, {"x", ""}});
  // A space becomes %20, not +. The bytes +, /, %, & and = are escaped, ~ stays literal and
  // non-ASCII bytes become escapes. An empty value still yields its key and '='.
  EXPECT_EQ(encoded, "scope=a%20b%26c%3Dd%2Be%2F%25~%C3%A9&x=");
  // substr(6, ...) skips the six characters of "scope=" and stops at the first '&', so only the
  // encoded value is decoded.
  EXPECT_EQ(FormDecode(encoded.substr(6, encoded.find('&') - 6)), value);
  // Decoding turns + into a space and keeps a cut-off escape such as %2 as literal text.
  EXPECT_EQ(FormDecode("a+b%2"), "a b%2");
  // An escape with non-hex digits stays as written, while the valid %41 after it is still decoded.
  EXPECT_EQ(FormDecode("%zz%41"), "%zzA");
}

}  // namespace
}  // namespace quillo
