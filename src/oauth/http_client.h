// The HTTP seam of the OAuth client: token, device and discovery requests go
// through an HttpClient, so the flows are tested without a network; the one
// over libcurl is made by MakeCurlHttpClient.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct FormField {
  std::string name;
  std::string value;  // may be a secret: wiped once sent
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs the fields as application/x-www-form-urlencoded. Throws OAuthClientError:
  // kInsecureEndpoint, kTransport, kTimedOut.
  virtual HttpResponse PostForm(const std::string& url, std::vector<FormField> fields) = 0;
  // GETs url. Throws as PostForm.
  virtual HttpResponse Get(const std::string& url) = 0;
};

// libcurl with its verification defaults and the system's CAs, or only the
// CAs of caFile when one is given; no redirects followed, http and https
// only, each request within timeLimit.
std::unique_ptr<HttpClient> MakeCurlHttpClient(std::chrono::milliseconds timeLimit,
                                               std::string caFile = {});

// Throws OAuthClientError (kInsecureEndpoint) unless url is https, or http to a
// loopback address (127.0.0.0/8, [::1], localhost).
void CheckEndpointUrl(std::string_view url);

// The application/x-www-form-urlencoded text of fields.
std::string FormEncode(const std::vector<FormField>& fields);
// Decodes %XX and '+' of one form or query value; a bad escape stays as is.
std::string FormDecode(std::string_view text);

}  // namespace quillo
