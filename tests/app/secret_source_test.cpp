#include "app/secret_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "util/errors.h"

namespace quillo {
namespace {

// A file with the given bytes and mode that lives as long as the object.
class TempFile {
 public:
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
    const FileSecret read = SecretFromFile(file.Path());
    EXPECT_EQ(read.secret.View(), c.secret);
    EXPECT_EQ(read.warning, "");
  }
}

TEST(SecretFromFile, WarnsWhenGroupOrOthersCanRead) {
  for (mode_t mode : {0644, 0640, 0604}) {
    TempFile file("s3cret\n", mode);
    const FileSecret read = SecretFromFile(file.Path());
    EXPECT_EQ(read.secret.View(), "s3cret");
    EXPECT_NE(read.warning.find(file.Path()), std::string::npos) << read.warning;
    char modeText[8];
    std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(mode));
    EXPECT_NE(read.warning.find(modeText), std::string::npos) << read.warning;
    EXPECT_EQ(read.warning.find("s3cret"), std::string::npos);
  }
  for (mode_t mode : {0600, 0400, 0620}) {
    TempFile file("s3cret\n", mode);
    EXPECT_EQ(SecretFromFile(file.Path()).warning, "") << mode;
  }
}

TEST(SecretFromFile, FailsNamingThePathAndTheReason) {
  const TempFile emptyLine("\nsecond-line-s3cret\n", 0600);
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
      SecretFromFile(c.path);
      ADD_FAILURE() << c.path;
    } catch (const SecretFileError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("\"" + c.path + "\""), std::string::npos) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
  }
}

// --- command ---

TEST(SecretFromCommand, FirstLineOfWhatItPrints) {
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
  };
  ASSERT_EQ(setenv("QUILLO_TEST_INHERITED", "from the environment", 1), 0);
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  ASSERT_EQ(write(feed[1], "ours\n", 5), 5);
  {
    RedirectedDescriptor input(STDIN_FILENO, feed[0]);
    for (const auto& c : cases) {
      EXPECT_EQ(SecretFromCommand(c.command).View(), c.secret) << c.command;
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
    RedirectedDescriptor standardError(STDERR_FILENO, fd);
    EXPECT_EQ(SecretFromCommand("echo 'a note' >&2; echo tok").View(), "tok");
  }
  close(fd);
  EXPECT_EQ(ReadAll(errors.Path()), "a note\n");
}

TEST(SecretFromCommand, FailuresAreTypedAndNeverShowTheOutput) {
  using Cause = SecretCommandError::Cause;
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
      // A runaway writer: reading stops at the bound, and the command ends
      // once nobody reads.
      {"yes s3cret", Cause::kTooMuchOutput, 0, "The secret command printed more than 65536 bytes."},
      {"head -c 1048576 /dev/zero", Cause::kTooMuchOutput, 0,
       "The secret command printed more than 65536 bytes."},
      {"echo tok; head -c 1048576 /dev/zero", Cause::kTooMuchOutput, 0,
       "The secret command printed more than 65536 bytes."},
  };
  for (const auto& c : cases) {
    try {
      SecretFromCommand(c.command);
      ADD_FAILURE() << c.command;
    } catch (const SecretCommandError& e) {
      EXPECT_EQ(e.ErrorCause(), c.cause) << c.command;
      EXPECT_EQ(e.Number(), c.number) << c.command;
      EXPECT_EQ(std::string(e.what()), c.text) << c.command;
    }
  }
}

TEST(SecretFromCommand, LeavesNoDescriptorOpenOnAnyPath) {
  const int before = OpenDescriptorCount();
  for (const char* command : {"echo tok", "exit 3", "true", "yes", "kill -KILL $$"}) {
    try {
      SecretFromCommand(command);
    } catch (const SecretCommandError&) {
    }
    EXPECT_EQ(OpenDescriptorCount(), before) << command;
  }
  const TempFile file("s3cret\n", 0600);
  SecretFromFile(file.Path());
  try {
    SecretFromFile("/nonexistent/quillo-secret");
  } catch (const SecretFileError&) {
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace quillo
