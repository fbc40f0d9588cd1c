/*
 * Runs OAuth discovery and the two interactive grants over the HttpClient and TokenClient seams.
 * ResolveEndpoints completes missing endpoints from the issuer's discovery document and checks
 * each one. The device grant calls StartDeviceAuthorization, then PollDeviceToken, which waits
 * through the injected PollClock. The code grant opens a LoopbackListener first for its redirect
 * URI and builds the browser URL with MakeAuthorizationRequest. It then waits in AcceptOne and
 * passes the returned query, with the state it kept, to CodeFromAnswer. Failures surface as
 * OAuthClientError kinds.
 */
#include "oauth/flows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "oauth/client_assertion.h"
#include "oauth/oauth_client_error.h"
#include "oauth/oauth_texts.h"
#include "util/strings.h"

namespace quillo {
namespace {

using Json = nlohmann::json;

// The production clock: steady time and a real sleep, handed out by RealPollClock.
class SteadyPollClock : public PollClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
};

// Gives empty for a missing or non-string field, so callers test for empty instead of catching a
// JSON type error.
std::string StringField(const Json& json, const char* name) {
  if (json.contains(name) && json[name].is_string()) return json[name].get<std::string>();
  return {};
}

// Splits on '&' and splits each pair at its first '='. For "a=1&b&a=2" the map holds a=2 and an
// empty b, because a later duplicate overwrites an earlier one. A trailing '&' leaves an empty
// rest and the loop stops.
std::map<std::string, std::string> QueryFields(std::string_view query) {
  std::map<std::string, std::string> fields;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    fields[FormDecode(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : FormDecode(pair.substr(equals + 1));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return fields;
}

}  // namespace

PollClock& RealPollClock() {
  // A function-local static, built on first use and shared by every caller.
  static SteadyPollClock clock;
  return clock;
}

OAuthEndpoints ResolveEndpoints(HttpClient& http, const OAuthSettings& settings) {
  OAuthEndpoints endpoints = KnownEndpoints(settings);
  // Discovery is skipped when the token endpoint and at least one grant endpoint are already
  // known.
  const bool complete =
      !endpoints.token.empty() && (!endpoints.device.empty() || !endpoints.authorize.empty());
  if (!settings.issuer.empty() && !complete) {
    std::string url = settings.issuer;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/.well-known/openid-configuration";
    const HttpResponse response = http.Get(url);
    // Parsing with exceptions off yields a discarded value, which fails is_object and is reported
    // with the URL and status.
    const Json json = Json::parse(response.body, nullptr, false);
    if (response.status != 200 || !json.is_object()) {
      throw OAuthClientError(
          OAuthClientError::Kind::kMalformedResponse,
          FormatText(oauth_text::kNotJson, {url, std::to_string(response.status)}));
    }
    // Only empty endpoints are filled, so given or known endpoints win over the discovery
    // document.
    if (endpoints.token.empty()) endpoints.token = StringField(json, "token_endpoint");
    if (endpoints.device.empty()) {
      endpoints.device = StringField(json, "device_authorization_endpoint");
    }
    if (endpoints.authorize.empty()) {
      endpoints.authorize = StringField(json, "authorization_endpoint");
    }
    if (endpoints.token.empty()) {
      throw OAuthClientError(OAuthClientError::Kind::kMalformedResponse,
                             FormatText(oauth_text::kDiscoveryIncomplete, {"token"}));
    }
  }
  // A token endpoint can still be empty here only when there is no issuer, so this counts as a
  // settings error and not as a bad response.
  if (endpoints.token.empty()) {
    throw OAuthClientError(OAuthClientError::Kind::kSettings,
                           FormatText(oauth_text::kNoEndpoint, {"token", "token"}));
  }
  // A discovery document must not lead a secret to plain http elsewhere.
  for (const std::string* url : {&endpoints.token, &endpoints.device, &endpoints.authorize}) {
    if (!url->empty()) CheckEndpointUrl(*url);
  }
  return endpoints;
}

DeviceAuthorization StartDeviceAuthorization(HttpClient& http, const std::string& endpoint,
                                             const std::string& clientId,
                                             const std::vector<std::string>& scopes) {
  const HttpResponse response =
      http.PostForm(endpoint, {{"client_id", clientId}, {"scope", JoinScopes(scopes)}});
  // Any status but 200 goes to TokenEndpointError together with the response body.
  if (response.status != 200) throw TokenEndpointError(endpoint, response.status, response.body);
  const Json json = Json::parse(response.body, nullptr, false);
  DeviceAuthorization device;
  if (json.is_object()) {
    device.deviceCode = Secret(StringField(json, "device_code"));
    device.userCode = StringField(json, "user_code");
    device.verificationUri = StringField(json, "verification_uri");
    // Google's older name of the field.
    if (device.verificationUri.empty())
      device.verificationUri = StringField(json, "verification_url");
    // A non-integer interval keeps the default of five seconds, and zero or a negative value
    // becomes one second, so the polling never runs without a pause.
    if (json.contains("interval") && json["interval"].is_number_integer()) {
      device.interval =
          std::chrono::seconds(std::max<long long>(1, json["interval"].get<long long>()));
    }
    if (json.contains("expires_in") && json["expires_in"].is_number_integer()) {
      device.expiresIn = std::chrono::seconds(json["expires_in"].get<long long>());
    }
  }
  // A body that is not an object leaves all three fields empty and is reported here as malformed.
  if (device.deviceCode.Empty() || device.userCode.empty() || device.verificationUri.empty()) {
    throw OAuthClientError(
        OAuthClientError::Kind::kMalformedResponse,
        FormatText(oauth_text::kNotJson, {endpoint, std::to_string(response.status)}));
  }
  return device;
}

TokenResponse PollDeviceToken(TokenClient& tokens, const DeviceAuthorization& device,
                              PollClock& clock) {
  // The deadline is fixed before the first sleep, so the sleeps count against expiresIn. With 900
  // s and a 5 s interval, fewer than 180 polls happen.
  const auto expires = clock.Now() + device.expiresIn;
  std::chrono::seconds interval = device.interval;
  for (;;) {
    clock.Sleep(interval);
    if (clock.Now() >= expires) {
      throw OAuthClientError(OAuthClientError::Kind::kExpiredDeviceCode,
                             oauth_text::kDeviceExpired);
    }
    try {
      return tokens.PollDevice(device.deviceCode.View());
    } catch (const OAuthClientError& error) {
      // Each slow_down adds five seconds to every later wait: 5 s becomes 10 s, then 15 s after a
      // second one.
      if (error.ErrorKind() == OAuthClientError::Kind::kSlowDown) {
        interval += std::chrono::seconds(5);
      } else if (error.ErrorKind() == OAuthClientError::Kind::kExpiredDeviceCode) {
        // Rethrown with this module's text, so both expiry paths give the same message.
        throw OAuthClientError(OAuthClientError::Kind::kExpiredDeviceCode,
                               oauth_text::kDeviceExpired);
      } else if (error.ErrorKind() != OAuthClientError::Kind::kAuthorizationPending) {
        // authorization_pending falls through and polls again, while any other kind goes up
        // unchanged.
        throw;
      }
    }
  }
}

LoopbackListener LoopbackListener::Open() {
  // Port 0 lets the kernel pick a free port, and getsockname reads it back. A backlog of 1 suits a
  // listener that serves one request.
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (!socket.Valid() ||
      ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.Get(), 1) != 0 ||
      ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw OAuthClientError(OAuthClientError::Kind::kTransport,
                           FormatText(oauth_text::kListenerFailed, {std::strerror(errno)}));
  }
  return LoopbackListener(std::move(socket), ntohs(address.sin_port));
}

std::string LoopbackListener::RedirectUri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string LoopbackListener::AcceptOne(std::chrono::milliseconds timeLimit) {
  const Deadline deadline = Deadline::After(timeLimit);
  // Rounded up to whole seconds for the message, so 1500 ms reads as 2.
  const std::string seconds = std::to_string((timeLimit.count() + 999) / 1000);
  // Browsers open connections ahead that may carry nothing: every one is
  // read until one brings a request line, which is the only one answered.
  struct Pending {
    Descriptor connection;
    std::string bytes;
  };
  std::vector<Pending> pending;
  std::size_t chosen = 0;
  for (bool found = false; !found;) {
    // Index 0 is always the listening socket, so watched[i] matches pending[i - 1]. The list is
    // rebuilt on each turn because pending changes.
    std::vector<pollfd> watched{{socket_.Get(), POLLIN, 0}};
    for (const Pending& each : pending) watched.push_back({each.connection.Get(), POLLIN, 0});
    const TimeLimit left = deadline.Remaining();
    const int ready =
        ::poll(watched.data(), watched.size(),
               left ? static_cast<int>(std::min<long long>(left->count(), 60'000)) : -1);
    if (ready < 0 && errno != EINTR) {
      throw OAuthClientError(OAuthClientError::Kind::kTransport,
                             FormatText(oauth_text::kListenerFailed, {std::strerror(errno)}));
    }
    if (deadline.Expired()) {
      throw OAuthClientError(OAuthClientError::Kind::kTimedOut,
                             FormatText(oauth_text::kNoBrowserAnswer, {seconds}));
    }
    // A timeout or an EINTR only goes back to poll.
    if (ready <= 0) continue;
    for (std::size_t i = 1; i < watched.size() && !found; ++i) {
      if (watched[i].revents == 0) continue;
      Pending& each = pending[i - 1];
      char buffer[4096];
      const ssize_t got = ::read(each.connection.Get(), buffer, sizeof buffer);
      if (got > 0) each.bytes.append(buffer, static_cast<std::size_t>(got));
      // A CRLF ends the request line. 16384 bytes without one also settle the choice, which keeps
      // each buffer bounded.
      if (each.bytes.find("\r\n") != std::string::npos || each.bytes.size() >= 16384) {
        found = true;
        chosen = i - 1;
      } else if (got <= 0) {
        // A connection that ends or fails before a full line is closed here, and erase_if then
        // removes it.
        each.connection.Close();
      }
    }
    std::erase_if(pending, [](const Pending& each) { return !each.connection.Valid(); });
    // New connections are accepted only while nothing is chosen and fewer than 16 are pending.
    // Further ones wait in the backlog.
    if (!found && (watched[0].revents & POLLIN) != 0 && pending.size() < 16) {
      Descriptor connection(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.Valid()) pending.push_back({std::move(connection), {}});
    }
  }
  // One request only: nobody else gets to try a code or a state.
  socket_.Close();
  const Descriptor connection = std::move(pending[chosen].connection);
  const std::string request = std::move(pending[chosen].bytes);
  pending.clear();
  const std::string page = std::string(oauth_text::kBrowserDone);
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(page.size()) + "\r\n\r\n" + page;
  // The send result is ignored because the request was already read, so a failed answer does not
  // stop the login.
  [[maybe_unused]] const ssize_t sent =
      ::send(connection.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
  // "GET /?code=...&state=... HTTP/1.1"
  const std::string_view line = std::string_view(request).substr(0, request.find("\r\n"));
  const std::size_t target = line.find(' ');
  // The target lies between the first and the last space. A line with a single space makes both
  // equal, and an empty query is returned.
  const std::size_t targetEnd = line.rfind(' ');
  if (target == std::string_view::npos || targetEnd <= target) return {};
  const std::string_view path = line.substr(target + 1, targetEnd - target - 1);
  const std::size_t question = path.find('?');
  // "GET /?code=c&state=s HTTP/1.1" gives "code=c&state=s", and a target without '?' gives an
  // empty string.
  return question == std::string_view::npos ? std::string()
                                            : std::string(path.substr(question + 1));
}

AuthorizationRequest MakeAuthorizationRequest(const std::string& endpoint,
                                              const std::string& clientId,
                                              const std::string& redirectUri,
                                              const std::vector<std::string>& scopes) {
  AuthorizationRequest request;
  // 24 random bytes give a 32-character state and 48 give a 64-character verifier.
  request.state = RandomToken(24);
  request.verifier = Secret(RandomToken(48));
  // An endpoint that already carries a '?' has a query, so the fields are appended after '&'.
  request.url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
                FormEncode({{"response_type", "code"},
                            {"client_id", clientId},
                            {"redirect_uri", redirectUri},
                            {"scope", JoinScopes(scopes)},
                            {"state", request.state},
                            {"code_challenge", PkceChallenge(request.verifier.View())},
                            {"code_challenge_method", "S256"}});
  return request;
}

std::string CodeFromAnswer(std::string_view query, std::string_view expectedState) {
  // operator[] inserts empty strings for absent fields, so each check below reads a missing field
  // as empty.
  std::map<std::string, std::string> fields = QueryFields(query);
  // The state is checked first: an answer that is not ours says nothing.
  if (fields["state"] != expectedState) {
    throw OAuthClientError(OAuthClientError::Kind::kStateMismatch, oauth_text::kStateMismatch);
  }
  if (!fields["error"].empty()) {
    // An error answer is rebuilt as a token endpoint body with status 400, so it is reported the
    // same way as a refusal from the token endpoint.
    Json error{{"error", fields["error"]}, {"error_description", fields["error_description"]}};
    throw TokenEndpointError("The authorization server", 400, error.dump());
  }
  if (fields["code"].empty()) {
    throw OAuthClientError(OAuthClientError::Kind::kMalformedResponse, oauth_text::kNoCodeInAnswer);
  }
  return fields["code"];
}

}  // namespace quillo
