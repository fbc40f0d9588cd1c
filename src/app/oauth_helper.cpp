#include "app/oauth_helper.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/secret_source.h"
#include "util/descriptor.h"

extern char** environ;

namespace quillo {
namespace {

constexpr std::string_view kHelperName = "quillo-oauth";

}  // namespace

std::optional<std::string> FindOAuthHelper(std::string_view self) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical(std::string(self), error);
  if (error) return std::nullopt;
  const std::filesystem::path folder = program.parent_path();
  for (const std::filesystem::path& candidate :
       {folder / kHelperName, folder / ".." / "lib" / "quillo" / kHelperName}) {
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) {
      return candidate.lexically_normal().string();
    }
  }
  return std::nullopt;
}

Secret TokenFromOAuthHelper(const std::string& helper, const Secret& request, TimeLimit limit,
                            std::string* errorLine) {
  return SecretFromProgram(helper, request, limit, errorLine);
}

Secret OAuthRequestOf(const AccountSettings& settings, std::string_view account, OAuthAction action,
                      bool refused, TimeLimit limit) {
  nlohmann::json request = nlohmann::json::object();
  request["action"] = action == OAuthAction::kLogin    ? "login"
                      : action == OAuthAction::kStatus ? "status"
                                                       : "token";
  request["account"] = account.empty() ? std::string("default") : std::string(account);
  for (const auto& [key, setting] : settings.oauth2) {
    if (key == "client_secret_command") continue;
    request[key] = setting.value;
  }
  if (limit) {
    request["time_limit"] =
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(*limit).count());
  }
  if (refused) request["refused"] = true;
  const auto command = settings.oauth2.find("client_secret_command");
  // A status needs no secret: the command (a keyring asking for a
  // passphrase, say) is run only for what talks to the provider.
  if (command != settings.oauth2.end() && action != OAuthAction::kStatus) {
    Secret secret = SecretFromCommand(command->second.value, limit);
    request["client_secret"] = std::string(secret.View());
  }
  Secret text(request.dump());
  // The JSON object's copy of the secret is wiped with the rest.
  if (request.contains("client_secret")) {
    WipeString(request["client_secret"].get_ref<std::string&>());
  }
  return text;
}

int RunOAuthHelper(const std::string& helper, const Secret& request) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return 127;
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  // Written whole before the helper starts, while our read end keeps the pipe
  // open: no wait on the helper and no SIGPIPE if it ends early. The request
  // is a few hundred bytes; one that does not fit the pipe is not sent.
  ::fcntl(writeEnd.Get(), F_SETFL, ::fcntl(writeEnd.Get(), F_GETFL) | O_NONBLOCK);
  if (::write(writeEnd.Get(), request.View().data(), request.Size()) !=
      static_cast<ssize_t>(request.Size())) {
    return 127;
  }
  writeEnd.Close();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, readEnd.Get(), STDIN_FILENO);
  std::string name = helper;
  char* arguments[] = {name.data(), nullptr};
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, arguments, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  readEnd.Close();
  if (started != 0) return 127;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace quillo
