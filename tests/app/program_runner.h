// Runs the quillo binary as a subprocess for tests: arguments, a clean
// environment (C locale, a short QUILLO_TIMEOUT unless the test sets its own),
// standard input fed from the test through a pipe, standard output and
// standard error captured, the exit code.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace quillo::test {

// How a run of the program ended.
struct Outcome {
  int exitCode = -1;
  std::string output;
  std::string error;
  // The most memory the program held at once (its peak resident set), KiB.
  long peakMemoryKib = 0;
};

// What a run gets besides its arguments.
struct RunSettings {
  // Prepended to the environment, so they win over the defaults.
  std::vector<std::string> environment;
  // Written to standard input through a pipe, then closed; none: /dev/null.
  std::optional<std::string> input;
  // The program to run in place of quillo, with quillo's path as an argument
  // where the test puts it (a wrapper such as a pseudo-terminal runner).
  std::vector<std::string> wrapper;
};

// Settings with only the environment set, or only the input.
inline RunSettings WithEnvironment(std::vector<std::string> environment) {
  RunSettings settings;
  settings.environment = std::move(environment);
  return settings;
}
inline RunSettings WithInput(std::string input) {
  RunSettings settings;
  settings.input = std::move(input);
  return settings;
}

// One run of the program; the destructor waits for it.
class Program {
 public:
  // Starts quillo with the given arguments.
  explicit Program(const std::vector<std::string>& args, RunSettings settings = {}) {
    int out[2], err[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (settings.input) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    std::vector<std::string> argStore = settings.wrapper;
    argStore.push_back(QUILLO_BINARY);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The first entry of a name wins, so the test's own settings go first.
    std::vector<std::string> envStore(settings.environment);
    envStore.insert(envStore.end(), {"LC_ALL=C", "QUILLO_TIMEOUT=10"});
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("LC_") && !v.starts_with("LANG") && !v.starts_with("QUILLO_")) {
        envStore.emplace_back(v);
      }
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A program that stops reading early must not kill the test with SIGPIPE;
    // the program itself starts with the default.
    signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int rc =
        posix_spawn(&pid_, argStore[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    close(in[0]);
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
      close(in[1]);
      throw std::runtime_error("posix_spawn");
    }
    feeder_ = std::thread([fd = in[1], input = std::move(settings.input)] {
      const std::string bytes = input.value_or("");
      for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      close(fd);
    });
  }
  ~Program() {
    if (pid_ > 0) Wait();
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const { return pid_; }

  // Reads both outputs to their ends, then reaps the program.
  Outcome Wait() {
    Outcome run;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&run.output, &run.error};
    for (int open = 2; open > 0;) {
      if (poll(fds, 2, -1) < 0) break;
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        char buf[65536];
        const ssize_t n = read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[k]->append(buf, static_cast<std::size_t>(n));
        } else {
          close(fds[k].fd);
          fds[k].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    run.peakMemoryKib = usage.ru_maxrss;
    pid_ = -1;
    if (feeder_.joinable()) feeder_.join();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::thread feeder_;
};

inline Outcome RunQuillo(const std::vector<std::string>& args, RunSettings settings = {}) {
  return Program(args, std::move(settings)).Wait();
}

// Writes bytes to a new temporary file and returns its path.
inline std::string WriteTempFile(std::string_view bytes) {
  char path[] = "/tmp/quillo-prog-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

// A FIFO in a directory of its own; both go with the object.
class TempFifo {
 public:
  TempFifo() {
    EXPECT_NE(mkdtemp(directory_), nullptr);
    path_ = std::string(directory_) + "/fifo";
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  ~TempFifo() {
    unlink(path_.c_str());
    rmdir(directory_);
  }
  TempFifo(const TempFifo&) = delete;
  TempFifo& operator=(const TempFifo&) = delete;
  const std::string& Path() const { return path_; }

 private:
  char directory_[32] = "/tmp/quillo-fifo-XXXXXX";
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quillo::test
