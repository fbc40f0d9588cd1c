// Runs the quillo binary as a subprocess for tests: arguments, a clean
// environment (C locale, a short QUILLO_TIMEOUT unless the test sets its own),
// standard output captured, the exit code.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quillo::test {

// How a run of the program ended.
struct Outcome {
  int exitCode = -1;
  std::string output;
};

// One run of the program; the destructor waits for it.
class Program {
 public:
  // Starts quillo with the given arguments; standard output goes to a pipe.
  explicit Program(const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> argStore{QUILLO_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The first entry of a name wins, so the test's own settings go first.
    std::vector<std::string> envStore(extraEnv);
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
    int rc = posix_spawn(&pid_, QUILLO_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("posix_spawn");
  }
  ~Program() {
    if (pid_ > 0) Wait();
  }
  pid_t Pid() const { return pid_; }
  Outcome Wait() {
    Outcome run;
    char buf[4096];
    for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) run.output.append(buf, n);
    close(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

inline Outcome RunQuillo(const std::vector<std::string>& args) {
  return Program(args).Wait();
}

// Writes bytes to a new temporary file and returns its path.
inline std::string WriteTempFile(std::string_view bytes) {
  char path[] = "/tmp/quillo-prog-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

}  // namespace quillo::test
