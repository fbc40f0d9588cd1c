/*
 * Implements the HttpClient over libcurl, along with the URL check and form encoding that the
 * OAuth flows share. PostForm encodes the fields, wipes their values and keeps the body in a
 * Secret. PostForm and Get both go through Perform, which first refuses any URL that
 * CheckEndpointUrl rejects. Perform then runs one curl easy handle without redirects and within a
 * time limit, gathering the body through Collect. FormEncode and FormDecode do the percent
 * encoding of request bodies, URLs and browser answers.
 */
#include "oauth/http_client.h"

#include <curl/curl.h>

#include <cctype>

#include "oauth/oauth_client_error.h"
#include "oauth/oauth_texts.h"
#include "util/secret.h"
#include "util/strings.h"

namespace quillo {
namespace {

bool Unreserved(unsigned char c) {
  // The RFC 3986 unreserved characters; every other byte is percent-encoded.
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLoopbackHost(std::string_view host) {
  if (EqualsNoCase(host, "localhost") || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  for (char c : host) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  return true;
}

// libcurl's write callback appends size times count bytes to the string behind target. Returning
// that whole count tells curl that all the data was taken.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient(std::chrono::milliseconds timeLimit, std::string caFile)
      : timeLimit_(timeLimit), caFile_(std::move(caFile)) {
    // Paired with curl_global_cleanup in the destructor, and copying is deleted so each init has
    // exactly one cleanup.
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  ~CurlHttpClient() override { curl_global_cleanup(); }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpResponse PostForm(const std::string& url, std::vector<FormField> fields) override {
    std::string body = FormEncode(fields);
    // fields is this call's own copy. Its values are wiped once encoded, and the encoded body
    // lives on only in the Secret.
    for (FormField& field : fields) WipeString(field.value);
    const Secret guard(std::move(body));
    return Perform(url, &guard);
  }

  HttpResponse Get(const std::string& url) override { return Perform(url, nullptr); }

 private:
  HttpResponse Perform(const std::string& url, const Secret* body) {
    // Checked again here so every request, not only discovered endpoints, keeps the
    // https-or-loopback rule.
    CheckEndpointUrl(url);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
      throw OAuthClientError(OAuthClientError::Kind::kTransport,
                             FormatText(oauth_text::kTransport, {url, "no curl handle"}));
    }
    HttpResponse response;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Only http and https are allowed and redirects are not followed. NOSIGNAL keeps curl's
    // timeouts from raising signals.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit_.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "quillo-oauth");
    if (!caFile_.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile_.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    // The list must outlive curl_easy_perform, and the unique_ptr frees it when Perform returns or
    // throws.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                           curl_slist_free_all);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (body != nullptr) {
      // CURLOPT_POSTFIELDS does not copy the data, so the body must stay alive until perform ends;
      // PostForm's guard keeps it alive.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->View().data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->Size()));
    }
    const CURLcode code = curl_easy_perform(handle);
    // A timeout gets its own kind, with the limit rounded up to seconds, so 2500 ms reads as 3.
    if (code == CURLE_OPERATION_TIMEDOUT) {
      throw OAuthClientError(OAuthClientError::Kind::kTimedOut,
                             FormatText(oauth_text::kTimedOut,
                                        {url, std::to_string((timeLimit_.count() + 999) / 1000)}));
    }
    if (code != CURLE_OK) {
      throw OAuthClientError(OAuthClientError::Kind::kTransport,
                             FormatText(oauth_text::kTransport, {url, curl_easy_strerror(code)}));
    }
    // Every HTTP status, error statuses included, returns normally, and callers judge the status
    // themselves.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

  std::chrono::milliseconds timeLimit_;
  std::string caFile_;
};

}  // namespace

std::unique_ptr<HttpClient> MakeCurlHttpClient(std::chrono::milliseconds timeLimit,
                                               std::string caFile) {
  return std::make_unique<CurlHttpClient>(timeLimit, std::move(caFile));
}

void CheckEndpointUrl(std::string_view url) {
  if (StartsWithNoCase(url, "https://")) return;
  if (!StartsWithNoCase(url, "http://")) {
    throw OAuthClientError(OAuthClientError::Kind::kInsecureEndpoint,
                           FormatText(oauth_text::kBadUrl, {url}));
  }
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    authority = authority.substr(authority.rfind('@') + 1);
  }
  std::string_view host = authority;
  // A bracketed IPv6 host keeps its brackets so it can match "[::1]". Otherwise the port after ':'
  // is cut, so the authority "localhost:8080" checks as "localhost".
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (!IsLoopbackHost(host)) {
    throw OAuthClientError(OAuthClientError::Kind::kInsecureEndpoint,
                           FormatText(oauth_text::kInsecureEndpoint, {url}));
  }
}

std::string FormEncode(const std::vector<FormField>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const FormField& field : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&field.name, &field.value}) {
      for (char c : *part) {
        const auto byte = static_cast<unsigned char>(c);
        if (Unreserved(byte)) {
          out += c;
        } else {
          out += '%';
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        }
      }
      // Writes '=' between name and value, so a field with an empty value still reads "name=".
      if (part == &field.name) out += '=';
    }
  }
  return out;
}

std::string FormDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace quillo
