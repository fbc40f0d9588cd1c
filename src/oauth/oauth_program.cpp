/*
 * Runs quillo-oauth's single request. RunOAuthProgram parses the JSON text into a Request, picks
 * an HTTP client and hands both to Program, whose Run dispatches to Token, Login or Status. All
 * three use the token store built in Program's constructor. Token reuses a fresh access token or
 * gets a new one by refresh or client credentials. Login writes a new record after a device,
 * browser or client credentials flow. Every secret and token the run touches is collected, so
 * error texts are redacted before they reach err, and the OAuthClientError kind chooses the advice
 * and the exit code.
 */
#include "oauth/oauth_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <ostream>

#include "oauth/oauth_client_error.h"
#include "oauth/oauth_texts.h"
#include "oauth/token_store.h"
#include "util/strings.h"

// environ is passed to posix_spawnp so xdg-open inherits this process's environment, DISPLAY and
// WAYLAND_DISPLAY included.
extern char** environ;

namespace quillo {
namespace {

using Json = nlohmann::json;
using Kind = OAuthClientError::Kind;

// A token that expires within this is refreshed before use.
constexpr std::chrono::minutes kRefreshAhead{5};

struct Request {
  std::string action = "token";
  std::string account;
  OAuthSettings settings;
  ClientAuthentication authentication;
  std::string storeCommand;
  std::string storePath;
  std::chrono::milliseconds loginTimeLimit{std::chrono::minutes(5)};
  // Set only by a JSON true; any other value leaves it false. When true, FreshEnough rejects the
  // stored access token, so Token refreshes it.
  bool refused = false;
};

// Thrown only by ParseRequest; RunOAuthProgram turns it into kOAuthExitBadRequest before any store
// or HTTP client exists.
class BadRequest : public Exception {
  using Exception::Exception;
};

// An absent field gives an empty string, so optional settings default to empty; a present field of
// another JSON type is refused rather than ignored.
std::string Text(const Json& json, const char* name) {
  if (!json.contains(name)) return {};
  if (!json[name].is_string()) throw BadRequest(std::string(name) + " is no string");
  return json[name].get<std::string>();
}

Request ParseRequest(std::string_view text) {
  // Parsing without exceptions yields a discarded value for invalid text, which fails the object
  // check, so syntax errors also end as BadRequest.
  Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) throw BadRequest("no JSON object");
  Request request;
  if (json.contains("action")) request.action = Text(json, "action");
  if (request.action != "token" && request.action != "login" && request.action != "status") {
    throw BadRequest("unknown action");
  }
  request.account = Text(json, "account");
  // The name becomes a file name: nothing that leaves the folder.
  if (request.account.empty() || request.account.find('/') != std::string::npos ||
      request.account.front() == '.') {
    // For example "work" passes, while "a/b", "../x" and ".mail" are refused.
    throw BadRequest("account must be a plain name");
  }
  OAuthSettings& settings = request.settings;
  if (json.contains("provider")) {
    const auto provider = ParseOAuthProvider(Text(json, "provider"));
    if (!provider) throw BadRequest("unknown provider");
    settings.provider = *provider;
  }
  if (json.contains("flow")) {
    // The optional result is stored first and then tested, so settings.flow stays unset only when
    // the field is absent.
    settings.flow = ParseOAuthFlow(Text(json, "flow"));
    if (!settings.flow) throw BadRequest("unknown flow");
  }
  settings.clientId = Text(json, "client_id");
  settings.tenant = Text(json, "tenant");
  settings.issuer = Text(json, "issuer");
  // Each endpoint absent here stays empty, which lets KnownEndpoints or discovery supply it later.
  settings.endpoints = {Text(json, "token_endpoint"), Text(json, "device_endpoint"),
                        Text(json, "authorize_endpoint")};
  settings.certificateKeyFile = Text(json, "client_certificate_key");
  settings.certificateFile = Text(json, "client_certificate");
  settings.caFile = Text(json, "ca_file");
  if (json.contains("scopes")) {
    const Json& scopes = json["scopes"];
    if (scopes.is_string()) {
      // A string is split at blanks; in an array each element is split too, so ["a b", "c"] gives
      // a, b and c.
      settings.scopes = SplitScopes(scopes.get<std::string>());
    } else if (scopes.is_array()) {
      for (const Json& scope : scopes) {
        if (!scope.is_string()) throw BadRequest("scopes must be strings");
        for (std::string& word : SplitScopes(scope.get<std::string>())) {
          settings.scopes.push_back(std::move(word));
        }
      }
    } else {
      throw BadRequest("scopes must be a string or an array");
    }
  }
  // Both limits share one check. Seconds become milliseconds by truncation: 1.5 gives 1500 ms.
  // Zero, negatives and non-numbers are refused.
  for (auto [name, target] : {std::pair{"time_limit", &settings.timeLimit},
                              std::pair{"login_time_limit", &request.loginTimeLimit}}) {
    if (!json.contains(name)) continue;
    if (!json[name].is_number() || json[name].get<double>() <= 0) {
      throw BadRequest(std::string(name) + " must be a positive number of seconds");
    }
    *target = std::chrono::milliseconds(static_cast<long long>(json[name].get<double>() * 1000));
  }
  if (json.contains("client_secret")) {
    if (!json["client_secret"].is_string()) throw BadRequest("client_secret is no string");
    // The secret string is moved out of the JSON tree into a Secret.
    request.authentication.secret =
        Secret(std::move(json["client_secret"].get_ref<std::string&>()));
  }
  request.authentication.keyFile = settings.certificateKeyFile;
  request.authentication.certificateFile = settings.certificateFile;
  request.storeCommand = Text(json, "token_store_command");
  request.storePath = Text(json, "token_store");
  if (json.contains("refused")) request.refused = json["refused"].is_boolean() && json["refused"];
  return request;
}

// Microsoft codes are tested before the kind, so an invalid_grant whose description carries
// AADSTS65001 gets the consent advice, not the login advice. An empty result means no advice is
// printed.
std::string Advice(const OAuthClientError& error, const std::string& account) {
  const std::string& azure = error.AzureCode();
  if (azure == "65001") return std::string(oauth_text::kAdviceConsent);
  if (azure == "700016") return std::string(oauth_text::kAdviceUnknownClient);
  if (azure == "50076" || azure == "50079") return std::string(oauth_text::kAdviceMfa);
  switch (error.ErrorKind()) {
    case Kind::kInvalidGrant:
    case Kind::kNotLoggedIn:
      return FormatText(oauth_text::kAdviceLogin, {account});
    case Kind::kAccessDenied:
      return std::string(oauth_text::kAdviceDenied);
    case Kind::kInsecureEndpoint:
      return std::string(oauth_text::kAdviceHttps);
    case Kind::kTransport:
    case Kind::kTimedOut:
      return std::string(oauth_text::kAdviceRetry);
    default:
      return {};
  }
}

// Example: with expiry at 10:04 and now 10:00, 10:04 minus five minutes is 9:59, not after now, so
// the token is refreshed; an expiry at 10:06 is reused. A missing expiry or an empty token forces
// a refresh.
bool FreshEnough(const StoredTokens& tokens, bool refused) {
  return !refused && !tokens.accessToken.Empty() && tokens.expiresAt &&
         *tokens.expiresAt - kRefreshAhead > WallClock::now();
}

// A Microsoft token for Graph or another API is refused by SMTP with no
// useful word; say so before it is used.
void CheckAudience(const OAuthSettings& settings, const TokenResponse& token) {
  // Other providers, and answers without a scope, pass unchecked; a Microsoft scope containing
  // outlook.office or SMTP.Send passes.
  if (settings.provider != OAuthProvider::kMicrosoft || token.scope.empty()) return;
  if (token.scope.find("outlook.office") != std::string::npos ||
      token.scope.find("SMTP.Send") != std::string::npos) {
    return;
  }
  throw OAuthClientError(Kind::kWrongAudience,
                         FormatText(oauth_text::kAdviceAudience, {token.scope}));
}

// Access token, expiry and endpoint are always replaced, while an empty refresh token or scope in
// the answer keeps the stored one.
void Keep(StoredTokens& stored, TokenResponse token, const std::string& endpoint) {
  stored.accessToken = std::move(token.accessToken);
  // A server that rotates gives a new refresh token; the old one is dead.
  if (!token.refreshToken.Empty()) stored.refreshToken = std::move(token.refreshToken);
  stored.expiresAt = token.expiresAt;
  if (!token.scope.empty()) stored.scope = token.scope;
  stored.tokenEndpoint = endpoint;
}

void OpenBrowser(const std::string& url) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Without an X11 or Wayland display no browser is started; the prompt printed before this call
  // already shows the URL.
  if ((display == nullptr || display[0] == '\0') && (wayland == nullptr || wayland[0] == '\0')) {
    return;
  }
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // xdg-open's output goes to /dev/null so it cannot mix with this program's standard output and
  // error.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (::posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv),
                     environ) == 0) {
    // The child is reaped; its exit status is not looked at, and the printed URL remains the
    // user's way in.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

// text with every secret in it replaced: a server may quote what it refused.
std::string Redacted(std::string text, const std::vector<Secret>& secrets) {
  for (const Secret& secret : secrets) {
    // Values under four characters are skipped, which also covers the empty client secret Run adds
    // when none was given.
    if (secret.Size() < 4) continue;
    for (std::size_t at = text.find(secret.View()); at != std::string::npos;
         at = text.find(secret.View(), at)) {
      // The search goes on from where the replacement starts, so a token quoted twice is replaced
      // at both places.
      text.replace(at, secret.Size(), "<secret>");
    }
  }
  return text;
}

std::string UtcText(WallClock::time_point at) {
  const std::time_t seconds = WallClock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  // UTC with a trailing Z; the 32-byte buffer holds the 20 characters and the terminator.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class Program {
 public:
  Program(Request request, std::ostream& out, HttpClient& http, PollClock& clock)
      : request_(std::move(request)), out_(out), http_(http), clock_(clock) {
    // A token_store_command wins over a path; the command store gets the HTTP time limit, and the
    // file store gets the given path or the account's default one.
    if (!request_.storeCommand.empty()) {
      store_ = MakeCommandTokenStore(request_.storeCommand, request_.settings.timeLimit);
    } else {
      store_ = MakeFileTokenStore(request_.storePath.empty()
                                      ? DefaultTokenStorePath(request_.account)
                                      : std::filesystem::path(request_.storePath));
    }
  }

  // Every secret this run has seen, for Redacted.
  const std::vector<Secret>& Secrets() const { return secrets_; }

  void Run() {
    // Added first, even when empty, so a client secret echoed in any error is redacted whichever
    // action fails.
    secrets_.emplace_back(request_.authentication.secret.View());
    // Status needs no client id, so it is dispatched before that check.
    if (request_.action == "status") return Status();
    if (request_.settings.clientId.empty()) {
      throw OAuthClientError(Kind::kSettings, oauth_text::kNoClientId);
    }
    if (request_.action == "login") return Login();
    Token();
  }

 private:
  const OAuthSettings& Settings() const { return request_.settings; }

  TokenClient MakeTokenClient(const std::string& endpoint) {
    // Built anew from views, so request_ keeps its own secret for any later client.
    ClientAuthentication authentication{Secret(request_.authentication.secret.View()),
                                        request_.authentication.keyFile,
                                        request_.authentication.certificateFile};
    return TokenClient(http_, endpoint, Settings().clientId, std::move(authentication));
  }

  void Token() {
    // The lock stays in scope until Token returns, so loading, refreshing and saving happen under
    // it.
    const Descriptor lock = store_->Lock();
    std::optional<StoredTokens> stored = store_->Load();
    if (stored) {
      // Stored tokens join the redaction list before any request, since a server may quote them in
      // an error.
      secrets_.emplace_back(stored->refreshToken.View());
      secrets_.emplace_back(stored->accessToken.View());
    }
    if (stored && FreshEnough(*stored, request_.refused)) {
      out_ << stored->accessToken.View() << '\n';
      return;
    }
    // Client credentials needs no stored login and asks for a new token each time; only the other
    // flows require a refresh token.
    const bool daemon = EffectiveFlow(Settings()) == OAuthFlow::kClientCredentials;
    if (!daemon && (!stored || stored->refreshToken.Empty())) {
      throw OAuthClientError(Kind::kNotLoggedIn,
                             FormatText(oauth_text::kNotLoggedIn, {request_.account}));
    }
    // The endpoint the login used saves a discovery request per refresh.
    std::string endpoint = KnownEndpoints(Settings()).token;
    // Order: explicit or provider endpoint, then the stored one, then discovery. KnownEndpoints
    // may throw kSettings for a Microsoft client credentials flow with a generic tenant.
    if (endpoint.empty() && stored) endpoint = stored->tokenEndpoint;
    if (endpoint.empty()) endpoint = ResolveEndpoints(http_, Settings()).token;
    // Checked whatever its source, including one read back from the store.
    CheckEndpointUrl(endpoint);
    TokenClient tokens = MakeTokenClient(endpoint);
    TokenResponse token =
        daemon ? tokens.ClientCredentials(EffectiveScopes(Settings()))
               : tokens.Refresh(stored->refreshToken.View(), EffectiveScopes(Settings()));
    CheckAudience(Settings(), token);
    // Starting from the stored record keeps its refresh token and scope when the answer omits
    // them.
    StoredTokens next = stored ? std::move(*stored) : StoredTokens{};
    Keep(next, std::move(token), endpoint);
    // Saved before printing, so any token written to out is already in the store.
    store_->Save(next);
    out_ << next.accessToken.View() << '\n';
  }

  void Login() {
    // Login always resolves endpoints afresh, ignores any stored record and takes no store lock.
    const OAuthEndpoints endpoints = ResolveEndpoints(http_, Settings());
    TokenClient tokens = MakeTokenClient(endpoints.token);
    const std::vector<std::string> scopes = EffectiveScopes(Settings());
    TokenResponse token;
    switch (EffectiveFlow(Settings())) {
      case OAuthFlow::kClientCredentials:
        token = tokens.ClientCredentials(scopes);
        break;
      case OAuthFlow::kDevice: {
        if (endpoints.device.empty()) {
          throw OAuthClientError(Kind::kSettings,
                                 FormatText(oauth_text::kNoEndpoint, {"device", "device"}));
        }
        const DeviceAuthorization device =
            StartDeviceAuthorization(http_, endpoints.device, Settings().clientId, scopes);
        // Flushed before polling, since polling may wait minutes and the user needs the code now.
        out_ << FormatText(oauth_text::kDevicePrompt, {device.verificationUri, device.userCode})
             << std::flush;
        token = PollDeviceToken(tokens, device, clock_);
        break;
      }
      case OAuthFlow::kAuthorizationCode: {
        if (endpoints.authorize.empty()) {
          throw OAuthClientError(
              Kind::kSettings, FormatText(oauth_text::kNoEndpoint, {"authorization", "authorize"}));
        }
        LoopbackListener listener = LoopbackListener::Open();
        const std::string redirect = listener.RedirectUri();
        const AuthorizationRequest authorization =
            MakeAuthorizationRequest(endpoints.authorize, Settings().clientId, redirect, scopes);
        out_ << FormatText(oauth_text::kBrowserPrompt, {authorization.url}) << std::flush;
        OpenBrowser(authorization.url);
        // Blocks for at most the login time limit; CodeFromAnswer checks the answer's state
        // against this request's before the code is used.
        const std::string answer = listener.AcceptOne(request_.loginTimeLimit);
        const std::string code = CodeFromAnswer(answer, authorization.state);
        token = tokens.RedeemCode(code, authorization.verifier.View(), redirect);
        break;
      }
    }
    CheckAudience(Settings(), token);
    // A fresh record replaces whatever the store held, dropping any earlier refresh token.
    StoredTokens stored;
    Keep(stored, std::move(token), endpoints.token);
    store_->Save(stored);
    out_ << oauth_text::kLoggedIn;
  }

  void Status() {
    // Reads without the lock, contacts no server and prints no token value.
    const std::optional<StoredTokens> stored = store_->Load();
    if (!stored) {
      throw OAuthClientError(Kind::kNotLoggedIn,
                             FormatText(oauth_text::kNotLoggedIn, {request_.account}));
    }
    out_ << "account: " << request_.account << '\n';
    if (stored->expiresAt) {
      out_ << (*stored->expiresAt > WallClock::now() ? "access token expires: "
                                                     : "access token expired: ")
           << UtcText(*stored->expiresAt) << '\n';
    }
    out_ << "refresh token: " << (stored->refreshToken.Empty() ? "none" : "stored") << '\n';
    out_ << "scopes: " << stored->scope << '\n';
    out_ << "token endpoint: " << stored->tokenEndpoint << '\n';
  }

  Request request_;
  std::ostream& out_;
  HttpClient& http_;
  PollClock& clock_;
  std::unique_ptr<TokenStore> store_;
  std::vector<Secret> secrets_;
};

}  // namespace

int RunOAuthProgram(std::string_view requestText, std::ostream& out, std::ostream& err,
                    HttpClient* http, PollClock& clock) {
  Request request;
  try {
    request = ParseRequest(requestText);
  } catch (const BadRequest& error) {
    err << FormatText(oauth_text::kRequestMalformed, {error.what()}) << '\n';
    return kOAuthExitBadRequest;
  }
  // Copied before request is moved into Program, for Advice in the catch below.
  const std::string account = request.account;
  // Owns the libcurl client only when none was passed; declared before program, so it outlives it.
  std::unique_ptr<HttpClient> curl;
  if (http == nullptr) {
    curl = MakeCurlHttpClient(request.settings.timeLimit, request.settings.caFile);
    http = curl.get();
  }
  Program program(std::move(request), out, *http, clock);
  try {
    program.Run();
    return 0;
  } catch (const OAuthClientError& error) {
    std::string advice = Advice(error, account);
    // One space separates the redacted message from the advice, only when there is advice.
    err << "quillo-oauth: " << Redacted(error.what(), program.Secrets())
        << (advice.empty() ? "" : " ") << advice << '\n';
    // Both kinds mean a new login is needed and give exit code 3; every other failure gives 1.
    return error.ErrorKind() == Kind::kInvalidGrant || error.ErrorKind() == Kind::kNotLoggedIn
               ? kOAuthExitLoginNeeded
               : kOAuthExitFailure;
  } catch (const std::exception& error) {
    err << "quillo-oauth: " << Redacted(error.what(), program.Secrets()) << '\n';
    return kOAuthExitFailure;
  }
}

}  // namespace quillo
