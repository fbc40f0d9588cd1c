/*
 * Keeps an account's tokens between runs in one of two stores behind TokenStore. FileTokenStore
 * reads a JSON file and refuses it when group or others have any rights to it. It replaces the
 * file through a temporary file and rename, and locks a sibling ".lock" file with flock.
 * CommandTokenStore hands the same JSON to a user command through RunStoreCommand, which spawns
 * /bin/sh with pipes on its standard input and output and a time limit; it keeps the base Lock.
 * TokensToJson and TokensFromJson are the one format both stores share, and the Make functions are
 * the only way out of this file to either class.
 */
#include "oauth/token_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "oauth/oauth_client_error.h"
#include "oauth/oauth_texts.h"
#include "util/descriptor.h"
#include "util/strings.h"

// The environment handed to posix_spawn, so the store command inherits this process's variables.
extern char** environ;

namespace quillo {
namespace {

using Json = nlohmann::json;
using Kind = OAuthClientError::Kind;

// Reads errno when called, so every caller must leave the failing call's errno in place, or set
// it, first; strerror turns it into the text that follows where.
OAuthClientError StoreError(std::string_view pattern, const std::string& where) {
  return OAuthClientError(Kind::kStore, FormatText(pattern, {where, std::strerror(errno)}));
}

// Loops because write may take only part of the bytes; EINTR retries, and a zero-byte write counts
// as failure so the loop cannot spin.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

class FileTokenStore : public TokenStore {
 public:
  explicit FileTokenStore(std::filesystem::path path) : path_(std::move(path)) {}

  std::optional<StoredTokens> Load() override {
    // O_NOFOLLOW makes a symbolic link at the path fail to open, which lands in the throw below
    // rather than being followed.
    Descriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.Valid()) {
      // A missing file is the normal first run: no tokens yet, not an error.
      if (errno == ENOENT) return std::nullopt;
      throw StoreError(oauth_text::kStoreUnreadable, path_.string());
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
      throw StoreError(oauth_text::kStoreUnreadable, path_.string());
    }
    // Tokens others could have read are no longer the user's alone.
    if ((status.st_mode & 077) != 0) {
      // Example: mode 0644 gives 0644 & 077 = 044, which is nonzero, so the file is refused; modes
      // such as 0600 or 0400 pass.
      throw OAuthClientError(Kind::kStore, FormatText(oauth_text::kStoreOpen, {path_.string()}));
    }
    Secret text;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw StoreError(oauth_text::kStoreUnreadable, path_.string());
      if (got == 0) break;
      // The bytes go from the 4096-byte stack buffer straight into a Secret, piece by piece, until
      // read gives 0.
      text.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    // A parse failure or JSON that is not an object gives none here and is reported as a malformed
    // store, not as no tokens.
    std::optional<StoredTokens> tokens = TokensFromJson(text.View());
    if (!tokens) {
      throw OAuthClientError(Kind::kStore,
                             FormatText(oauth_text::kStoreMalformed, {path_.string()}));
    }
    return tokens;
  }

  // The lock is a separate file, e.g. work.json.lock beside work.json, so Save's rename never
  // replaces the file being locked; flock waits for another holder, and the returned Descriptor
  // keeps the lock until it is closed.
  Descriptor Lock() override {
    MakeFolder();
    const std::string lockPath = path_.string() + ".lock";
    Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.Valid()) throw StoreError(oauth_text::kStoreUnwritable, lockPath);
    // EINTR restarts the wait; any other failure is thrown.
    while (::flock(lock.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) throw StoreError(oauth_text::kStoreUnwritable, lockPath);
    }
    return lock;
  }

  void Save(const StoredTokens& tokens) override {
    MakeFolder();
    const std::filesystem::path folder = path_.parent_path();
    // Written beside the store and renamed over it: a reader sees the old
    // tokens or the new ones, never half of either.
    std::string temporary = (folder / ("." + path_.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the six X's with a unique suffix and creates the file exclusively; the
    // name starts with a dot and sits in the store's own folder, so the rename stays within one
    // file system.
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.Valid()) throw StoreError(oauth_text::kStoreUnwritable, path_.string());
    Secret json(TokensToJson(tokens));
    // Each step runs only if the one before succeeded; fsync puts the bytes on disk before the
    // rename can make them the store.
    const bool written = ::fchmod(file.Get(), 0600) == 0 && WriteAll(file.Get(), json.View()) &&
                         ::fsync(file.Get()) == 0;
    // errno is saved before Close, which may change it, so the failed step's error survives for
    // the message.
    const int error = errno;
    file.Close();
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
      // When writing worked the failure was rename's and its errno is current, else it is the one
      // saved above; errno is set again after unlink, which may overwrite it, because StoreError
      // reads it.
      const int renameError = written ? errno : error;
      ::unlink(temporary.c_str());
      errno = renameError;
      throw StoreError(oauth_text::kStoreUnwritable, path_.string());
    }
  }

 private:
  // Makes the folders that are missing, each for the user alone; a folder
  // that exists is the user's choice and stays as it is.
  void MakeFolder() {
    std::filesystem::path folder;
    // Walks the parent path part by part: for /home/u/.local/state/quillo/oauth2 it tries /,
    // /home, /home/u and so on, where each existing one fails with EEXIST and is left alone.
    for (const std::filesystem::path& part : path_.parent_path()) {
      folder /= part;
      if (::mkdir(folder.c_str(), 0700) == 0) {
        // Against a umask that takes the user's own rights.
        ::chmod(folder.c_str(), 0700);
      } else if (errno != EEXIST) {
        throw StoreError(oauth_text::kStoreUnwritable, folder.string());
      }
    }
  }

  std::filesystem::path path_;
};

// Runs `sh -c command operation` with input on its standard input; gives its
// standard output. Throws OAuthClientError (kStore) when it fails.
Secret RunStoreCommand(const std::string& command, const char* operation, std::string_view input,
                       std::chrono::milliseconds timeLimit) {
  // Two pipes: toChild carries input to the command's standard input, fromChild brings its
  // standard output back. All ends are close-on-exec; the dup2 onto 0 and 1 gives the child copies
  // without that flag, so only those two survive the exec.
  int toChild[2];
  int fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) throw StoreError(oauth_text::kStoreUnreadable, command);
  Descriptor childIn(toChild[0]), parentOut(toChild[1]);
  if (::pipe2(fromChild, O_CLOEXEC) != 0) throw StoreError(oauth_text::kStoreUnreadable, command);
  Descriptor parentIn(fromChild[0]), childOut(fromChild[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childIn.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, childOut.Get(), 1);
  // With sh -c, the word after the command becomes $0 and the operation $1, so the command sees
  // load or save as its first argument.
  const char* argv[] = {"sh", "-c", command.c_str(), "quillo-token-store", operation, nullptr};
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once, since its own copy of the write end would keep
  // fromChild open and the reads below would never see end of file.
  childIn.Close();
  childOut.Close();
  // posix_spawn returns its error rather than setting errno, so it is moved there for StoreError.
  if (spawned != 0) {
    errno = spawned;
    throw StoreError(oauth_text::kStoreUnreadable, command);
  }
  // The JSON is small: it fits the pipe, so writing all before reading
  // cannot block against a command that writes first.
  // A command that exits without reading must not kill us with SIGPIPE:
  // the write fails with EPIPE instead, and the pending signal is taken back.
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const bool wrote = WriteAll(parentOut.Get(), input);
  if (!wrote && errno == EPIPE) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Closing the write end gives the command end of file on its standard input, which a save
  // command needs to finish reading.
  parentOut.Close();
  Secret output;
  const Deadline deadline = Deadline::After(timeLimit);
  char buffer[4096];
  bool timedOut = false;
  for (;;) {
    // The deadline covers the whole read, not each wait; at the limit the command is killed and
    // the loop stops.
    if (!WaitReadable(parentIn.Get(), deadline)) {
      timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t got = ::read(parentIn.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  int status = 0;
  // Reaps the child in every case, including after SIGKILL, retrying when a signal interrupts the
  // wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed write, a timeout, a death by signal or a nonzero exit all throw and drop the output;
  // errno is set so the message reads as a timeout or as an I/O error.
  if (!wrote || timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = timedOut ? ETIMEDOUT : EIO;
    // A load (operation starting with l) is reported as unreadable, a save as unwritable.
    throw StoreError(
        operation[0] == 'l' ? oauth_text::kStoreUnreadable : oauth_text::kStoreUnwritable, command);
  }
  return output;
}

// Has no Lock of its own, so Lock gives the base's invalid descriptor and nothing waits.
class CommandTokenStore : public TokenStore {
 public:
  CommandTokenStore(std::string command, std::chrono::milliseconds timeLimit)
      : command_(std::move(command)), timeLimit_(timeLimit) {}

  std::optional<StoredTokens> Load() override {
    const Secret output = RunStoreCommand(command_, "load", {}, timeLimit_);
    // A command that prints nothing, or only blanks, has nothing stored; anything else must be the
    // JSON.
    if (Trim(output.View()).empty()) return std::nullopt;
    std::optional<StoredTokens> tokens = TokensFromJson(output.View());
    if (!tokens)
      throw OAuthClientError(Kind::kStore, FormatText(oauth_text::kStoreMalformed, {command_}));
    return tokens;
  }

  void Save(const StoredTokens& tokens) override {
    const Secret json(TokensToJson(tokens));
    // The output of save is discarded; only the exit status and the time limit decide success.
    RunStoreCommand(command_, "save", json.View(), timeLimit_);
  }

 private:
  std::string command_;
  std::chrono::milliseconds timeLimit_;
};

}  // namespace

// All four string fields are written even when empty; expires_at only when set, as whole seconds
// since the epoch, truncated.
std::string TokensToJson(const StoredTokens& tokens) {
  Json json{{"refresh_token", tokens.refreshToken.View()},
            {"access_token", tokens.accessToken.View()},
            {"scope", tokens.scope},
            {"token_endpoint", tokens.tokenEndpoint}};
  if (tokens.expiresAt) {
    json["expires_at"] =
        std::chrono::duration_cast<std::chrono::seconds>(tokens.expiresAt->time_since_epoch())
            .count();
  }
  std::string text = json.dump(2);
  text += '\n';
  // The json object's copies of the tokens go with it; wipe them first.
  WipeString(json["refresh_token"].get_ref<std::string&>());
  WipeString(json["access_token"].get_ref<std::string&>());
  return text;
}

std::optional<StoredTokens> TokensFromJson(std::string_view text) {
  // With exceptions off, bad text yields a discarded value, which is not an object and so gives
  // none.
  Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  StoredTokens tokens;
  // Each field is taken only when present with the right type; a missing or mistyped one keeps its
  // default, so {} gives an empty StoredTokens, not none. Token strings are moved out of the
  // parsed tree rather than copied.
  for (auto [name, target] : {std::pair{"refresh_token", &tokens.refreshToken},
                              std::pair{"access_token", &tokens.accessToken}}) {
    if (json.contains(name) && json[name].is_string()) {
      *target = Secret(std::move(json[name].get_ref<std::string&>()));
    }
  }
  // A fractional or string expires_at is ignored, leaving expiresAt unset.
  if (json.contains("expires_at") && json["expires_at"].is_number_integer()) {
    tokens.expiresAt = std::chrono::system_clock::time_point(
        std::chrono::seconds(json["expires_at"].get<long long>()));
  }
  if (json.contains("scope") && json["scope"].is_string()) tokens.scope = json["scope"];
  if (json.contains("token_endpoint") && json["token_endpoint"].is_string()) {
    tokens.tokenEndpoint = json["token_endpoint"];
  }
  return tokens;
}

std::filesystem::path DefaultTokenStorePath(std::string_view account) {
  std::filesystem::path state;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // XDG_STATE_HOME counts only when absolute; otherwise HOME is used. Example: account work with
  // it unset and HOME=/home/u gives /home/u/.local/state/quillo/oauth2/work.json.
  if (xdg != nullptr && xdg[0] == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    state = std::filesystem::path(home != nullptr ? home : "") / ".local" / "state";
  }
  return state / "quillo" / "oauth2" / (std::string(account) + ".json");
}

std::unique_ptr<TokenStore> MakeFileTokenStore(std::filesystem::path path) {
  return std::make_unique<FileTokenStore>(std::move(path));
}

std::unique_ptr<TokenStore> MakeCommandTokenStore(std::string command,
                                                  std::chrono::milliseconds timeLimit) {
  return std::make_unique<CommandTokenStore>(std::move(command), timeLimit);
}

}  // namespace quillo
