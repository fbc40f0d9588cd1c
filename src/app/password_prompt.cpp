#include "app/password_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/terminal.h"
#include "util/descriptor.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The signals that end the process while it waits for the answer; each
// must find the terminal as it was.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handlers share with the prompt. A handler reaches nothing
// but process-wide state; terminal is set only once saved holds the settings.
volatile sig_atomic_t terminal = -1;
termios saved;
// Set when ^Z came at the prompt: the read ends, and the prompt stops the
// process itself once the terminal is as it was.
volatile sig_atomic_t stopAsked = 0;

extern "C" void NoteStop(int) {
  stopAsked = 1;
}

extern "C" void RestoreTerminalAndEnd(int signal) {
  const int fd = terminal;
  if (fd >= 0) {
    ::tcsetattr(fd, TCSANOW, &saved);
    // The line the user was typing on is left; the shell's prompt follows.
    (void)!::write(fd, "\n", 1);
  }
  // SA_RESETHAND has put the default action back; it runs once this
  // handler returns and the signal is unblocked.
  ::raise(signal);
}

[[noreturn]] void Fail(int error) {
  throw SecretPromptError(FormatText(app_text::kPromptFailed, {std::strerror(error)}));
}

// Echo off on fd for its life, with the handlers that put it back on when a
// signal ends the process first.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved) != 0) Fail(errno);
    terminal = fd;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    stopAsked = 0;
    struct sigaction stop {};
    stop.sa_handler = NoteStop;
    // No SA_RESTART: the read waiting for the answer must end.
    stop.sa_flags = 0;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &previousStop_);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Typed ahead before the prompt showed, it would have been echoed.
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
      const int error = errno;
      Restore();
      Fail(error);
    }
  }
  ~EchoOff() { Restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void Restore() noexcept {
    ::tcsetattr(fd_, TCSANOW, &saved);
    terminal = -1;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    ::sigaction(SIGTSTP, &previousStop_, nullptr);
  }

  int fd_;
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
  struct sigaction previousStop_ {};
};

// One line from fd, without its line end; empty at once at the input's end;
// nothing when ^Z came first.
std::optional<Secret> ReadLine(int fd) {
  Secret line = Secret::WithCapacity(256);
  char c = 0;
  while (true) {
    if (stopAsked != 0) return std::nullopt;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno);
    if (n == 0 || c == '\n') break;
    line.Append(std::string_view(&c, 1));
  }
  if (!line.View().ends_with('\r')) return line;
  return Secret(line.View().substr(0, line.Size() - 1));
}

}  // namespace

bool CanPromptForPassword() {
  if (!IsTerminal(0)) return false;
  const Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  return tty.Valid();
}

Secret PromptForPassword(std::string_view prompt) {
  const Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.Valid()) Fail(errno);
  while (true) {
    std::optional<Secret> answer;
    {
      const EchoOff quiet(tty.Get());
      if (const int error = WriteAll(tty.Get(), prompt); error != 0) Fail(error);
      answer = ReadLine(tty.Get());
    }
    // The Enter typed was not echoed either.
    WriteText(tty.Get(), "\n");
    if (answer) {
      if (answer->Empty()) throw SecretPromptError(std::string(app_text::kNoPasswordTyped));
      return std::move(*answer);
    }
    // ^Z: stopped with the terminal as the shell expects it; once continued,
    // the question again, what was typed before dropped.
    ::raise(SIGTSTP);
  }
}

}  // namespace quillo
