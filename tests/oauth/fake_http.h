// An HttpClient that answers from a script and keeps what it was asked.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "oauth/http_client.h"
#include "oauth/oauth_client_error.h"

namespace quillo::test {

struct SeenRequest {
  std::string url;
  std::string body;  // form-encoded; empty for a GET
};

class FakeHttp : public HttpClient {
 public:
  // Answers in order; an answer of status 0 throws a time-out instead.
  void Answer(long status, std::string body) { answers_.push_back({status, std::move(body)}); }

  HttpResponse PostForm(const std::string& url, std::vector<FormField> fields) override {
    seen.push_back({url, FormEncode(fields)});
    return Next(url);
  }
  HttpResponse Get(const std::string& url) override {
    seen.push_back({url, {}});
    return Next(url);
  }

  std::vector<SeenRequest> seen;

 private:
  HttpResponse Next(const std::string& url) {
    CheckEndpointUrl(url);
    if (answers_.empty())
      throw OAuthClientError(OAuthClientError::Kind::kTransport, "no scripted answer");
    HttpResponse next = answers_.front();
    answers_.pop_front();
    if (next.status == 0) throw OAuthClientError(OAuthClientError::Kind::kTimedOut, "timed out");
    return next;
  }
  std::deque<HttpResponse> answers_;
};

}  // namespace quillo::test
