// quillo-oauth, the program that logs in to an OAuth provider and keeps its
// tokens: where quillo finds it and how it asks it. It is a program of its
// own so that quillo maps no HTTPS library; its request (the account's
// settings and secrets, as JSON) goes through a pipe, never the argument list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/account_settings.h"
#include "util/secret.h"
#include "util/time_limit.h"

namespace quillo {

// quillo-oauth's exit status when no login is stored or the stored one was
// refused: the user must run --oauth2-login.
inline constexpr int kOAuthHelperLoginNeeded = 3;

// quillo-oauth beside the running program (the build tree), else in
// ../lib/quillo/ from it (an installed quillo); nothing when neither place
// holds an executable one. self is the running program's path.
std::optional<std::string> FindOAuthHelper(std::string_view self = "/proc/self/exe");

// The access token quillo-oauth prints for request (see src/oauth/
// oauth_program.h). Throws SecretCommandError; Number() is
// kOAuthHelperLoginNeeded for a login to do. The helper's line on standard
// error, its reason for failing, goes to errorLine instead.
Secret TokenFromOAuthHelper(const std::string& helper, const Secret& request, TimeLimit limit,
                            std::string* errorLine);

// What quillo-oauth is asked to do.
enum class OAuthAction { kToken, kLogin, kStatus };

// quillo-oauth's request (JSON) for the account named account: its oauth2_*
// settings, the client secret its oauth2_client_secret_command prints (run
// here, within limit, so that quillo-oauth runs no shell command with a
// secret), each HTTP request's time limit, and with refused the news that
// the server refused the last token. Throws SecretCommandError.
Secret OAuthRequestOf(const AccountSettings& settings, std::string_view account, OAuthAction action,
                      bool refused, TimeLimit limit);

// Runs quillo-oauth in the foreground for a login or a status, its output
// and errors on ours; gives its exit status (127 when it cannot start).
int RunOAuthHelper(const std::string& helper, const Secret& request);

}  // namespace quillo
