/*
 * Checks the three ways a secret is obtained: an environment variable taken whole, the first line
 * of a file, and the first line a shell command prints. The file and command readers strip the
 * line end and keep the secret out of every warning and error text. They also bound both the bytes
 * read and the time spent, so an unwritten FIFO or a hanging command fails within its TimeLimit.
 * The subreaper fixture adopts a command's orphans, so each case can wait out the whole process
 * group. A last test counts /proc/self/fd entries to see that no path leaves a descriptor open.
 */
#include "app/secret_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "program_runner.h"
#include "util/errors.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using test::TempFifo;

// A limit that only a fault would reach.
constexpr TimeLimit kGenerous = 10s;

// A file with the given bytes and mode that lives as long as the object.
class TempFile {
 public:
  // mkstemp fills in the XXXXXX of path_ and creates the file, and the contents are then written
  // by name. chmod sets the exact mode, because chmod, unlike file creation, is not reduced by the
  // umask.
  TempFile(const std::string& bytes, mode_t mode) {
    const int fd = mkstemp(path_);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path_, std::ios::binary) << bytes;
    EXPECT_EQ(chmod(path_, mode), 0);
  }
  ~TempFile() { std::remove(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string Path() const { return path_; }

 private:
  char path_[32] = "/tmp/quillo-secret-XXXXXX";
};

// Points a standard descriptor elsewhere for the life of the object.
class RedirectedDescriptor {
 public:
  // The original is duplicated into saved_ before dup2 overwrites target, which is what lets the
  // destructor put it back and close the copy.
  RedirectedDescriptor(int target, int replacement) : target_(target), saved_(dup(target)) {
    EXPECT_GE(saved_, 0);
    EXPECT_EQ(dup2(replacement, target_), target_);
  }
  ~RedirectedDescriptor() {
    dup2(saved_, target_);
    close(saved_);
  }
  RedirectedDescriptor(const RedirectedDescriptor&) = delete;
  RedirectedDescriptor& operator=(const RedirectedDescriptor&) = delete;

 private:
  int target_;
  int saved_;
};

using Clock = std::chrono::steady_clock;

// Counts every entry, including . and .. and the descriptor opendir holds while reading. These add
// the same amount each time, so only a difference between two calls means something. Gives 0 if
// the directory cannot be opened.
int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// --- environment ---

TEST(SecretFromEnvironment, SetGivesTheValueUnsetAndEmptyGiveNothing) {
  constexpr const char* kName = "QUILLO_TEST_SECRET_SOURCE";
  // Unlike the file and command readers, this keeps the value as it is, inner space and CR LF
  // included. An empty value counts as no secret, just as an unset one does.
  ASSERT_EQ(setenv(kName, "pa ss\r\nword", 1), 0);
  const std::optional<Secret> set = SecretFromEnvironment(kName);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->View(), "pa ss\r\nword");
  ASSERT_EQ(setenv(kName, "", 1), 0);
  EXPECT_FALSE(SecretFromEnvironment(kName));
  ASSERT_EQ(unsetenv(kName), 0);
  EXPECT_FALSE(SecretFromEnvironment(kName));
}

// --- file ---

TEST(SecretFromFile, FirstLineWithoutItsLineEnd) {
  // Only the first line counts, and only its line end is removed: LF, CR LF, or a lone CR at the
  // end of the file. Blanks stay. A line of exactly kSecretSourceLimit bytes is accepted, so the
  // limit counts the secret without its line end.
  const struct {
    std::string bytes;
    std::string secret;
  } cases[] = {
      {"s3cret\r\nsecond line\n", "s3cret"},
      {"s3cret\nsecond", "s3cret"},
      {"no line end", "no line end"},
      {"cr at the end\r", "cr at the end"},
      {" blanks stay \n", " blanks stay "},
      {std::string(kSecretSourceLimit, 'x') + "\n", std::string(kSecretSourceLimit, 'x')},
  };
  for (const auto& c : cases) {
    TempFile file(c.bytes, 0600);
    const FileSecret read = SecretFromFile(file.Path(), kGenerous);
    EXPECT_EQ(read.secret.View(), c.secret);
    EXPECT_EQ(read.warning, "");
  }
}

TEST(SecretFromFile, WarnsWhenGroupOrOthersCanRead) {
  // Each of these modes gives group or others the read bit, so each must warn, naming the path and
  // the mode as four octal digits. Of the modes below, 0620 gives group write only and so gives no
  // warning.
  for (mode_t mode : {0644, 0640, 0604}) {
    TempFile file("s3cret\n", mode);
    const FileSecret read = SecretFromFile(file.Path(), kGenerous);
    EXPECT_EQ(read.secret.View(), "s3cret");
    EXPECT_NE(read.warning.find(file.Path()), std::string::npos) << read.warning;
    char modeText[8];
    std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(mode));
    EXPECT_NE(read.warning.find(modeText), std::string::npos) << read.warning;
    EXPECT_EQ(read.warning.find("s3cret"), std::string::npos);
  }
  for (mode_t mode : {0600, 0400, 0620}) {
    TempFile file("s3cret\n", mode);
    EXPECT_EQ(SecretFromFile(file.Path(), kGenerous).warning, "") << mode;
  }
}

TEST(SecretFromFile, FailsNamingThePathAndTheReason) {
  // Its first line is empty, so the file holds nothing even though a later line does. That later
  // text must stay out of the message.
  const TempFile emptyLine("\nsecond-line-s3cret\n", 0600);
  // One byte over the limit before its line end. The next file has no line end at all, at three
  // times the limit, and must fail for the same reason.
  const TempFile tooLong(std::string(kSecretSourceLimit + 1, 'x') + "\n", 0600);
  const TempFile tooLongNoEnd(std::string(3 * kSecretSourceLimit, 'x'), 0600);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {"/nonexistent/quillo-secret", "No such file or directory"},
      {"/tmp", "Is a directory"},
      {emptyLine.Path(), "holds nothing"},
      {tooLong.Path(), "longer than 65536 bytes"},
      {tooLongNoEnd.Path(), "longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    try {
      SecretFromFile(c.path, kGenerous);
      ADD_FAILURE() << c.path;
    } catch (const SecretFileError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("\"" + c.path + "\""), std::string::npos) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
  }
}

// No writer ever opens this FIFO, so the call must give up on its own within three times the 300
// ms limit. The message states that limit as 1 s.
TEST(SecretFromFile, FifoWithoutWriterFailsWithinItsLimit) {
  constexpr auto kLimit = 300ms;
  const TempFifo fifo;
  const auto start = Clock::now();
  try {
    SecretFromFile(fifo.Path(), kLimit);
    ADD_FAILURE() << "read";
  } catch (const SecretFileError& e) {
    EXPECT_EQ(std::string(e.what()), "The secret file \"" + fifo.Path() +
                                         "\" gave no line within 1 s; is it a FIFO nobody "
                                         "writes to?");
  }
  EXPECT_LT(Clock::now() - start, 3 * kLimit);
}

// A FIFO or a pipe (a shell's <(...)) that gives its line within the limit.
TEST(SecretFromFile, FifoWithWriterGivesItsLine) {
  const TempFifo fifo;
  std::thread writer([&] {
    // Opening waits for the reader.
    const int fd = open(fifo.Path().c_str(), O_WRONLY);
    if (fd < 0) return;
    EXPECT_EQ(write(fd, "s3cret\nsecond\n", 14), 14);
    close(fd);
  });
  std::optional<FileSecret> read;
  EXPECT_NO_THROW(read = SecretFromFile(fifo.Path(), kGenerous));
  // Should the read have failed before opening, the writer still gets a reader.
  const int unblock = open(fifo.Path().c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  // Closed only after the join, so the writer never writes to a FIFO with no reader left, which
  // would raise SIGPIPE.
  close(unblock);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->secret.View(), "s3cret");
}

// --- command ---

TEST(SecretFromCommand, FirstLineOfWhatItPrints) {
  // The stdin case must read EOF although our standard input holds a line (fed below), so the
  // command does not share it. yes never stops by itself, yet the call must still return its first
  // line.
  const struct {
    const char* command;
    const char* secret;
  } cases[] = {
      {"printf 'tok\\nsecond'", "tok"},
      {"printf 'tok\\r\\n'", "tok"},
      {"printf tok", "tok"},
      {"echo \"$QUILLO_TEST_INHERITED\"", "from the environment"},
      // Standard input is empty, not ours.
      {"if read -r line; then echo \"read:$line\"; else echo eof; fi", "eof"},
      // Whatever follows the first line is read and dropped while it ends.
      {"yes s3cret", "s3cret"},
      {"echo tok; head -c 1048576 /dev/zero", "tok"},
  };
  ASSERT_EQ(setenv("QUILLO_TEST_INHERITED", "from the environment", 1), 0);
  int feed[2];
  // A pipe holding one line becomes our standard input. A command that read it would print
  // read:ours instead of eof.
  ASSERT_EQ(pipe(feed), 0);
  ASSERT_EQ(write(feed[1], "ours\n", 5), 5);
  {
    RedirectedDescriptor input(STDIN_FILENO, feed[0]);
    for (const auto& c : cases) {
      EXPECT_EQ(SecretFromCommand(c.command, kGenerous).View(), c.secret) << c.command;
    }
  }
  close(feed[0]);
  close(feed[1]);
  unsetenv("QUILLO_TEST_INHERITED");
}

TEST(SecretFromCommand, ItsStandardErrorIsOurs) {
  const TempFile errors("", 0600);
  const int fd = open(errors.Path().c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  {
    // Standard error goes to the temp file here. The command's note must land there, while only
    // its standard output gives the secret.
    RedirectedDescriptor standardError(STDERR_FILENO, fd);
    EXPECT_EQ(SecretFromCommand("echo 'a note' >&2; echo tok", kGenerous).View(), "tok");
  }
  close(fd);
  EXPECT_EQ(ReadAll(errors.Path()), "a note\n");
}

TEST(SecretFromCommand, FailuresAreTypedAndNeverShowTheOutput) {
  using Cause = SecretCommandError::Cause;
  // A printed line does not save a failing run: exit 3 after s3cret is still kExited, and an empty
  // first line is kNoOutput even when more follows. Number is the exit status or signal, and 0 for
  // the other causes. No message may contain the output.
  const struct {
    const char* command;
    Cause cause;
    int number;
    const char* text;
  } cases[] = {
      {"echo s3cret; exit 3", Cause::kExited, 3, "The secret command exited with status 3."},
      {"exit 3", Cause::kExited, 3, "The secret command exited with status 3."},
      {"echo s3cret; kill -TERM $$", Cause::kSignalled, 15,
       "The secret command was ended by signal 15 (Terminated)."},
      {"true", Cause::kNoOutput, 0, "The secret command printed nothing on its first line."},
      {"printf '\\ns3cret'", Cause::kNoOutput, 0,
       "The secret command printed nothing on its first line."},
      {"/nonexistent/quillo-command 2>/dev/null", Cause::kExited, 127,
       "The secret command exited with status 127."},
      // A runaway writer without a line end: reading stops at the bound.
      {"head -c 1048576 /dev/zero", Cause::kTooMuchOutput, 0,
       "The secret command printed more than 65536 bytes."},
  };
  for (const auto& c : cases) {
    try {
      SecretFromCommand(c.command, kGenerous);
      ADD_FAILURE() << c.command;
    } catch (const SecretCommandError& e) {
      EXPECT_EQ(e.ErrorCause(), c.cause) << c.command;
      EXPECT_EQ(e.Number(), c.number) << c.command;
      EXPECT_EQ(std::string(e.what()), c.text) << c.command;
    }
  }
}

// Orphans of the commands come to the test, so that it can wait for every
// process of a command's group and see that none outlives the call.
class SecretCommandLimit : public ::testing::Test {
 protected:
  // PR_SET_CHILD_SUBREAPER (Linux) makes orphaned descendants, such as a background sleep left
  // when the shell exits, become children of this process, so ReapGroup can wait for them.
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // Waits for every process left of group, which is ours to reap now.
  static void ReapGroup(pid_t group) {
    // waitpid on -group waits for any child in that group. The loop goes on while children are
    // left or a wait was interrupted, and stops on the failure that comes once none remain.
    while (waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
    }
  }
};

// Commands that would hold the run past its limit: each call ends, with its
// whole process group, within three times the limit.
TEST_F(SecretCommandLimit, EndsTheCommandAndItsGroupWithinTheLimit) {
  using Cause = SecretCommandError::Cause;
  constexpr auto kLimit = 1000ms;
  // A case expects either a cause or the secret, never both. Ignoring TERM, printing a line first,
  // or leaving a background child holding the pipe must not keep the group alive. tok without its
  // line end is not a line, so that case times out like silence.
  const struct {
    const char* name;
    const char* command;
    std::optional<Cause> cause;  // none: the secret
    const char* secret;
  } cases[] = {
      {"silent", "sleep 30", Cause::kTimedOut, ""},
      {"line, then a wait", "echo tok; sleep 30", {}, "tok"},
      {"background child holding the pipe", "echo tok; sleep 30 &", {}, "tok"},
      {"background child holding the pipe, no line", "sleep 30 &", Cause::kTimedOut, ""},
      {"line without its end, then a wait", "printf tok; sleep 30", Cause::kTimedOut, ""},
      {"flood without a line end, then a wait", "head -c 1048576 /dev/zero; sleep 30",
       Cause::kTooMuchOutput, ""},
      {"flood of lines, then a wait", "yes | head -c 1048576; sleep 30", {}, "y"},
      {"TERM ignored", "trap '' TERM; echo tok; sleep 30", {}, "tok"},
      {"exit non-zero after its line", "echo tok; exit 3", Cause::kExited, ""},
      {"exit non-zero, no output", "exit 3", Cause::kExited, ""},
      {"no output", "true", Cause::kNoOutput, ""},
  };
  char groupFile[] = "/tmp/quillo-group-XXXXXX";
  const int groupFd = mkstemp(groupFile);
  ASSERT_GE(groupFd, 0);
  close(groupFd);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell leads the group: its process ID is the group's.
    const std::string command = std::string("echo $$ >") + groupFile + "; " + c.command;
    const auto start = Clock::now();
    try {
      const Secret secret = SecretFromCommand(command, kLimit);
      EXPECT_FALSE(c.cause) << "gave a secret";
      EXPECT_EQ(secret.View(), c.secret);
    } catch (const SecretCommandError& e) {
      ASSERT_TRUE(c.cause) << e.what();
      EXPECT_EQ(e.ErrorCause(), *c.cause) << e.what();
      if (e.ErrorCause() == Cause::kTimedOut) {
        EXPECT_EQ(std::string(e.what()),
                  "The secret command printed no line within 1 s; it was ended.");
      }
    }
    // Reaping waits for every process in the group. A sleep 30 left running would therefore show
    // up in the elapsed-time check that follows, not only a slow return.
    ReapGroup(std::stoi(ReadAll(groupFile)));
    EXPECT_LT(Clock::now() - start, 3 * kLimit);
  }
  std::remove(groupFile);
}

// The commands cover a secret, an exit status, no output, endless output, and the shell killed by
// SIGKILL. The file calls cover success and a missing path. After each one the count must equal
// the one taken first.
TEST(SecretFromCommand, LeavesNoDescriptorOpenOnAnyPath) {
  const int before = OpenDescriptorCount();
  for (const char* command : {"echo tok", "exit 3", "true", "yes", "kill -KILL $$"}) {
    try {
      SecretFromCommand(command, kGenerous);
    } catch (const SecretCommandError&) {
    }
    EXPECT_EQ(OpenDescriptorCount(), before) << command;
  }
  const TempFile file("s3cret\n", 0600);
  SecretFromFile(file.Path(), kGenerous);
  try {
    SecretFromFile("/nonexistent/quillo-secret", kGenerous);
  } catch (const SecretFileError&) {
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace quillo
