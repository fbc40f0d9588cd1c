#include "app/secret_source.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "app/app_texts.h"
#include "util/descriptor.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/strings.h"

extern char** environ;

namespace quillo {
namespace {

// A read buffer whose bytes are wiped when it goes out of scope.
class WipedChunk {
 public:
  WipedChunk() = default;
  ~WipedChunk() { WipeBytes(bytes_.data(), bytes_.size()); }
  WipedChunk(const WipedChunk&) = delete;
  WipedChunk& operator=(const WipedChunk&) = delete;

  char* Data() { return bytes_.data(); }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::array<char, 4096> bytes_{};
};

// The child of posix_spawn. One that was not waited for (an exception on the
// way) is killed and reaped, so no path leaves a zombie or a stray process.
class SpawnedChild {
 public:
  explicit SpawnedChild(pid_t pid) : pid_(pid) {}
  ~SpawnedChild() {
    if (waited_) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;

  // The wait status; blocks until the child ends.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return status;
  }

 private:
  pid_t pid_;
  bool waited_ = false;
};

enum class ReadUntil { kLineEnd, kEndOfFile };

// What ReadBounded got: at most limit + 1 bytes, so that more than limit
// shows as overLimit without reading further.
struct BoundedRead {
  Secret bytes;
  bool overLimit = false;
  int error = 0;  // the errno of a failed read; 0 when none failed
};

BoundedRead ReadBounded(int fd, std::size_t limit, ReadUntil until) {
  BoundedRead result;
  result.bytes = Secret::WithCapacity(4096);
  WipedChunk chunk;
  for (;;) {
    const std::size_t room = limit + 1 - result.bytes.Size();
    const ssize_t got = ::read(fd, chunk.Data(), std::min(chunk.Size(), room));
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    if (got == 0) break;
    const std::string_view fresh(chunk.Data(), static_cast<std::size_t>(got));
    result.bytes.Append(fresh);
    if (until == ReadUntil::kLineEnd && fresh.find('\n') != std::string_view::npos) break;
    if (result.bytes.Size() > limit) {
      result.overLimit = true;
      break;
    }
  }
  return result;
}

// The first line of bytes, without its line end; a CR at its end goes too.
Secret FirstLine(const Secret& bytes) {
  std::string_view line = bytes.View();
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return Secret(line);
}

std::string ModeText(mode_t mode) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return text.data();
}

std::string_view SystemReason(int error) {
  return ::strerror(error);
}

[[noreturn]] void ThrowFileError(const std::string& path, int error) {
  throw SecretFileError(FormatText(msg::kSecretFileRead, {path, SystemReason(error)}));
}

[[noreturn]] void ThrowCommandError(SecretCommandError::Cause cause, int number,
                                    std::string_view pattern,
                                    std::initializer_list<std::string_view> args) {
  throw SecretCommandError(cause, number, FormatText(pattern, args));
}

// posix_spawn's settings, released on every path.
class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::optional<Secret> SecretFromEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return Secret(value);
}

FileSecret SecretFromFile(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.Get() < 0) ThrowFileError(path, errno);

  FileSecret result;
  // The descriptor's own mode, so the warning is about the file read.
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) ThrowFileError(path, errno);
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    result.warning = FormatText(app_text::kSecretFileReadable, {path, ModeText(status.st_mode)});
  }

  const BoundedRead read = ReadBounded(file.Get(), kSecretSourceLimit, ReadUntil::kLineEnd);
  if (read.error != 0) ThrowFileError(path, read.error);
  if (read.overLimit) {
    throw SecretFileError(
        FormatText(msg::kSecretFileTooLong, {path, std::to_string(kSecretSourceLimit)}));
  }
  result.secret = FirstLine(read.bytes);
  if (result.secret.Empty()) throw SecretFileError(FormatText(msg::kSecretFileEmpty, {path}));
  return result;
}

Secret SecretFromCommand(const std::string& command) {
  using Cause = SecretCommandError::Cause;
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    const int error = errno;
    ThrowCommandError(Cause::kStartFailed, error, msg::kSecretCommandStart, {SystemReason(error)});
  }
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);

  SpawnSettings settings;
  ::posix_spawn_file_actions_addopen(settings.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(settings.Actions(), writeEnd.Get(), STDOUT_FILENO);
  // The command starts with SIGPIPE at its default even when this process
  // ignores it, so a runaway writer ends once we stop reading.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  ::posix_spawnattr_setsigdefault(settings.Attributes(), &defaults);
  ::posix_spawnattr_setsigmask(settings.Attributes(), &noneBlocked);
  ::posix_spawnattr_setflags(settings.Attributes(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string shell = "sh";
  std::string option = "-c";
  std::string script = command;
  char* arguments[] = {shell.data(), option.data(), script.data(), nullptr};
  pid_t pid = 0;
  const int started =
      ::posix_spawn(&pid, "/bin/sh", settings.Actions(), settings.Attributes(), arguments, environ);
  if (started != 0) {
    ThrowCommandError(Cause::kStartFailed, started, msg::kSecretCommandStart,
                      {SystemReason(started)});
  }
  SpawnedChild child(pid);
  // Only the child may hold the write end, or the read would never see its end.
  writeEnd.Close();

  const BoundedRead read = ReadBounded(readEnd.Get(), kSecretSourceLimit, ReadUntil::kEndOfFile);
  readEnd.Close();
  const int status = child.Wait();

  if (read.overLimit) {
    ThrowCommandError(Cause::kTooMuchOutput, 0, msg::kSecretCommandTooLong,
                      {std::to_string(kSecretSourceLimit)});
  }
  if (read.error != 0) {
    ThrowCommandError(Cause::kReadFailed, read.error, msg::kSecretCommandRead,
                      {SystemReason(read.error)});
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    ThrowCommandError(Cause::kSignalled, signal, msg::kSecretCommandSignal,
                      {std::to_string(signal), ::strsignal(signal)});
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    const int exitStatus = WEXITSTATUS(status);
    ThrowCommandError(Cause::kExited, exitStatus, msg::kSecretCommandExit,
                      {std::to_string(exitStatus)});
  }
  Secret secret = FirstLine(read.bytes);
  if (secret.Empty()) ThrowCommandError(Cause::kNoOutput, 0, msg::kSecretCommandEmpty, {});
  return secret;
}

}  // namespace quillo
