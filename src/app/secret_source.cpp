#include "app/secret_source.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <thread>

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

// How long a command that has printed its line may take to end on its own,
// and how long its group has between TERM and KILL.
constexpr std::chrono::milliseconds kSettleTime{1000};
// How often a wait for a command's end looks again.
constexpr std::chrono::milliseconds kLookAgain{10};

std::chrono::milliseconds AtMost(std::chrono::milliseconds most, TimeLimit limit) {
  return limit ? std::min(most, *limit) : most;
}

// How a command ended.
struct Ending {
  bool signalled = false;
  int number = 0;  // the exit status, or the signal
};

// The command's shell, leader of a process group of its own. One not yet
// reaped (an exception on the way) has its group killed and is reaped, so no
// path leaves a zombie or a stray process.
class SpawnedGroup {
 public:
  explicit SpawnedGroup(pid_t pid) : pid_(pid) {}
  ~SpawnedGroup() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    Reap();
  }
  SpawnedGroup(const SpawnedGroup&) = delete;
  SpawnedGroup& operator=(const SpawnedGroup&) = delete;

  // How the leader ended; nothing while it runs. It stays unreaped, so that
  // its number, which names the group, cannot pass to a stranger.
  std::optional<Ending> Ended() const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      // Not ours to wait for (SIGCHLD ignored reaps it at once): gone.
      if (errno != EINTR) return Ending{};
    }
    if (info.si_pid == 0) return std::nullopt;
    if (info.si_code == CLD_EXITED) return Ending{false, info.si_status};
    return Ending{true, info.si_status};
  }

  // Sends signal to every process of the group.
  void Signal(int signal) const { ::kill(-pid_, signal); }

  void Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// The command's output after its first line: read and dropped, so that a
// command still writing (more lines, a flood) is never stopped by a pipe
// nobody reads while it may still end on its own.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd) {}

  bool AtEnd() const { return atEnd_; }

  // Reads what comes within the slice; just waits for it once at the end.
  void For(const Deadline& slice) {
    if (atEnd_) {
      const TimeLimit left = slice.Remaining();
      if (left) std::this_thread::sleep_for(*left);
      return;
    }
    if (!WaitReadable(fd_, slice)) return;
    const ssize_t got = ::read(fd_, chunk_.Data(), chunk_.Size());
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) atEnd_ = true;
  }

 private:
  int fd_;
  bool atEnd_ = false;
  WipedChunk chunk_;
};

enum class Await { kLeader, kLeaderAndOutput };

// Drains the output until the leader has ended (and, for kLeaderAndOutput,
// every holder of the pipe has closed it) or until has passed; how the
// leader ended, when it did.
std::optional<Ending> AwaitEnd(const SpawnedGroup& group, Drain& drain, Await what,
                               const Deadline& until) {
  for (;;) {
    const std::optional<Ending> ending = group.Ended();
    if (ending && (what == Await::kLeader || drain.AtEnd())) return ending;
    if (until.Expired()) return ending;
    drain.For(Deadline::After(AtMost(kLookAgain, until.Remaining())));
  }
}

// What ReadFirstLine got: at most limit + 1 bytes, so that more than limit
// shows as overLimit without reading further.
struct BoundedRead {
  Secret bytes;
  bool lineEnded = false;
  bool atEnd = false;
  bool overLimit = false;
  bool timedOut = false;
  int error = 0;  // the errno of a failed read; 0 when none failed
};

// Reads up to the first line end, the end of the input, more than limit
// bytes, or the deadline, whichever comes first.
BoundedRead ReadFirstLine(int fd, std::size_t limit, const Deadline& deadline) {
  BoundedRead result;
  result.bytes = Secret::WithCapacity(4096);
  WipedChunk chunk;
  for (;;) {
    if (!WaitReadable(fd, deadline)) {
      result.timedOut = true;
      break;
    }
    const std::size_t room = limit + 1 - result.bytes.Size();
    const ssize_t got = ::read(fd, chunk.Data(), std::min(chunk.Size(), room));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.error = errno;
      break;
    }
    if (got == 0) {
      result.atEnd = true;
      break;
    }
    const std::string_view fresh(chunk.Data(), static_cast<std::size_t>(got));
    result.bytes.Append(fresh);
    if (fresh.find('\n') != std::string_view::npos) {
      result.lineEnded = true;
      break;
    }
    if (result.bytes.Size() > limit) {
      result.overLimit = true;
      break;
    }
  }
  return result;
}

std::string SecondsText(TimeLimit limit) {
  return limit ? std::to_string((limit->count() + 999) / 1000) : "?";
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

FileSecret SecretFromFile(const std::string& path, TimeLimit limit) {
  // Opening a FIFO that nobody writes to would wait for ever.
  Descriptor file = OpenForReading(path);
  if (!file.Valid()) ThrowFileError(path, errno);

  FileSecret result;
  // The descriptor's own mode, so the warning is about the file read.
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) ThrowFileError(path, errno);
  if (S_ISDIR(status.st_mode)) ThrowFileError(path, EISDIR);
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    result.warning = FormatText(app_text::kSecretFileReadable, {path, ModeText(status.st_mode)});
  }

  const BoundedRead read = ReadFirstLine(file.Get(), kSecretSourceLimit, Deadline::After(limit));
  if (read.error != 0) ThrowFileError(path, read.error);
  if (read.overLimit) {
    throw SecretFileError(
        FormatText(msg::kSecretFileTooLong, {path, std::to_string(kSecretSourceLimit)}));
  }
  if (read.timedOut) {
    throw SecretFileError(FormatText(msg::kSecretFileTimedOut, {path, SecondsText(limit)}));
  }
  result.secret = FirstLine(read.bytes);
  if (result.secret.Empty()) throw SecretFileError(FormatText(msg::kSecretFileEmpty, {path}));
  return result;
}

namespace {

// The first line program prints, run with arguments and, when input is
// given, that on its standard input (else /dev/null); see SecretFromCommand.
Secret FirstLineOfProgram(const char* program, char* const arguments[], const Secret* input,
                          TimeLimit limit, std::string* errorLine = nullptr) {
  using Cause = SecretCommandError::Cause;
  // The program's standard error, when kept, goes to a file in memory: read
  // once it has ended, it can hold up nothing.
  Descriptor errors;
  if (errorLine != nullptr) {
    errorLine->clear();
    errors = Descriptor(::memfd_create("quillo-helper-errors", MFD_CLOEXEC));
  }
  Descriptor inputRead;
  Descriptor inputWrite;
  if (input != nullptr) {
    std::array<int, 2> inputEnds{};
    if (::pipe2(inputEnds.data(), O_CLOEXEC) != 0) {
      const int error = errno;
      ThrowCommandError(Cause::kStartFailed, error, msg::kSecretCommandStart,
                        {SystemReason(error)});
    }
    inputRead = Descriptor(inputEnds[0]);
    inputWrite = Descriptor(inputEnds[1]);
    // The input is written whole before the program runs: it must fit the
    // pipe, and a write that would wait is a failure, not a hang.
    ::fcntl(inputWrite.Get(), F_SETFL, ::fcntl(inputWrite.Get(), F_GETFL) | O_NONBLOCK);
    const ssize_t wrote = ::write(inputWrite.Get(), input->View().data(), input->Size());
    if (wrote != static_cast<ssize_t>(input->Size())) {
      const int error = wrote < 0 ? errno : EMSGSIZE;
      ThrowCommandError(Cause::kStartFailed, error, msg::kSecretCommandStart,
                        {SystemReason(error)});
    }
    inputWrite.Close();
  }
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    const int error = errno;
    ThrowCommandError(Cause::kStartFailed, error, msg::kSecretCommandStart, {SystemReason(error)});
  }
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  // Only our end waits without blocking; the command writes as usual.
  ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);

  SpawnSettings settings;
  if (input != nullptr) {
    ::posix_spawn_file_actions_adddup2(settings.Actions(), inputRead.Get(), STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(settings.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(settings.Actions(), writeEnd.Get(), STDOUT_FILENO);
  if (errors.Valid()) {
    ::posix_spawn_file_actions_adddup2(settings.Actions(), errors.Get(), STDERR_FILENO);
  }
  // The command starts with SIGPIPE at its default even when this process
  // ignores it, so a runaway writer ends once we stop reading.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  ::posix_spawnattr_setsigdefault(settings.Attributes(), &defaults);
  ::posix_spawnattr_setsigmask(settings.Attributes(), &noneBlocked);
  // A group of its own, so that what it starts in the background ends with it.
  ::posix_spawnattr_setpgroup(settings.Attributes(), 0);
  ::posix_spawnattr_setflags(settings.Attributes(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  const int started =
      ::posix_spawn(&pid, program, settings.Actions(), settings.Attributes(), arguments, environ);
  if (started != 0) {
    ThrowCommandError(Cause::kStartFailed, started, msg::kSecretCommandStart,
                      {SystemReason(started)});
  }
  SpawnedGroup group(pid);
  // Only the command may hold the write end, or the read would never see its end.
  writeEnd.Close();
  inputRead.Close();

  const Deadline deadline = Deadline::After(limit);
  const BoundedRead read = ReadFirstLine(readEnd.Get(), kSecretSourceLimit, deadline);
  // A command that closed its output is ending; one that printed its line
  // gets a moment to finish on its own, so that its status still counts.
  Deadline settle = Deadline::After(std::chrono::milliseconds(0));
  if (read.atEnd) settle = deadline;
  if (read.lineEnded) settle = Deadline::After(AtMost(kSettleTime, deadline.Remaining()));
  Drain drain(readEnd.Get());
  const std::optional<Ending> own = AwaitEnd(group, drain, Await::kLeader, settle);
  group.Signal(SIGTERM);
  AwaitEnd(group, drain, Await::kLeaderAndOutput, Deadline::After(AtMost(kSettleTime, limit)));
  group.Signal(SIGKILL);
  group.Reap();
  readEnd.Close();
  if (errors.Valid()) {
    std::array<char, 512> text{};
    const ssize_t got = ::pread(errors.Get(), text.data(), text.size(), 0);
    if (got > 0) {
      const std::string_view all(text.data(), static_cast<size_t>(got));
      *errorLine = std::string(all.substr(0, all.find('\n')));
    }
  }

  if (read.overLimit) {
    ThrowCommandError(Cause::kTooMuchOutput, 0, msg::kSecretCommandTooLong,
                      {std::to_string(kSecretSourceLimit)});
  }
  if (read.error != 0) {
    ThrowCommandError(Cause::kReadFailed, read.error, msg::kSecretCommandRead,
                      {SystemReason(read.error)});
  }
  if (own && own->signalled) {
    ThrowCommandError(Cause::kSignalled, own->number, msg::kSecretCommandSignal,
                      {std::to_string(own->number), ::strsignal(own->number)});
  }
  if (own && own->number != 0) {
    ThrowCommandError(Cause::kExited, own->number, msg::kSecretCommandExit,
                      {std::to_string(own->number)});
  }
  if (read.timedOut) {
    ThrowCommandError(Cause::kTimedOut, 0, msg::kSecretCommandTimedOut, {SecondsText(limit)});
  }
  Secret secret = FirstLine(read.bytes);
  if (secret.Empty()) ThrowCommandError(Cause::kNoOutput, 0, msg::kSecretCommandEmpty, {});
  return secret;
}

}  // namespace

Secret SecretFromCommand(const std::string& command, TimeLimit limit) {
  std::string shell = "sh";
  std::string option = "-c";
  std::string script = command;
  char* arguments[] = {shell.data(), option.data(), script.data(), nullptr};
  return FirstLineOfProgram("/bin/sh", arguments, nullptr, limit);
}

Secret SecretFromProgram(const std::string& program, const Secret& input, TimeLimit limit,
                         std::string* errorLine) {
  std::string name = program;
  char* arguments[] = {name.data(), nullptr};
  return FirstLineOfProgram(program.c_str(), arguments, &input, limit, errorLine);
}

}  // namespace quillo
