// The failures of the quillo program itself, beside the library's: a command
// line that cannot be followed, and an input file that cannot be read.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/errors.h"

namespace quillo {

// A command line that cannot be followed: an unknown or malformed option, a
// wrong argument count, an empty argument, an address that cannot be sent
// to. The text says which and why; it never holds a credential.
class UsageError : public Exception {
  using Exception::Exception;
};

// A local name ("root") that no alias maps and no domain completes.
class LocalNameError : public UsageError {
  using UsageError::UsageError;
};

// A ready-made message whose headers give no usable envelope: no sender,
// no recipient, an address that is no path.
class RawEnvelopeError : public UsageError {
  using UsageError::UsageError;
};

// The sendmail personality has no server to send to.
class SendmailAccountMissing : public Exception {
  using Exception::Exception;
};

// An aliases file that cannot be read or holds a line that is no alias.
class AliasesFileError : public Exception {
  using Exception::Exception;
};

// A configuration file that cannot be used: missing where it was named,
// malformed, naming an account that is not there, or holding a value the
// command line would refuse. The text names the file, line and key.
class ConfigurationError : public UsageError {
 public:
  using UsageError::UsageError;
};

// A message over a limit of the account's provider, refused before
// connecting.
class ProviderLimitExceeded : public UsageError {
 public:
  using UsageError::UsageError;
};

// The account's OAuth login is missing, or the provider no longer accepts
// it: the user must log in again.
class OAuthLoginNeeded : public Exception {
 public:
  using Exception::Exception;
};

// quillo-oauth could not give a token for another reason (the provider's
// refusal, the network, the helper missing); its own line on standard
// error says what.
class OAuthTokenFailed : public Exception {
 public:
  using Exception::Exception;
};

// A file named on the command line (the body, the HTML, an attachment) or standard
// input that cannot be opened or read before connecting.
class InputFileError : public FileOpenError {
 public:
  enum class Role { kBody, kHtml, kAttachment, kStandardInput, kSpool };
  // path: as typed (the temporary folder for kSpool); error: the errno, or 0
  // when the file is not a regular file.
  InputFileError(Role role, std::string_view path, int error);

  Role FileRole() const { return role_; }
  const std::string& Path() const { return path_; }
  int Number() const { return error_; }

 private:
  Role role_;
  std::string path_;
  int error_;
};

// A regular body file that yields fewer bytes than its size at open: what
// was sent of it is not the message the sender meant.
class BodyFileChanged : public FileOpenError {
 public:
  BodyFileChanged();
};

// A regular attachment file that yields fewer bytes than its size at open.
class AttachmentChanged : public FileOpenError {
 public:
  explicit AttachmentChanged(std::string_view path);
};

// An attachment whose file name holds a control character, which no part
// header can carry as it is.
class AttachmentNameRefused : public FileOpenError {
 public:
  explicit AttachmentNameRefused(std::string_view path);
};

// A body file that is not a regular file (a FIFO without a writer) and has
// nothing to read within the time limit.
class BodyInputStalled : public FileOpenError {
 public:
  BodyInputStalled(std::string_view path, std::chrono::milliseconds limit);
};

// A password that could not be asked for on the terminal, or was not typed.
class SecretPromptError : public SecretSourceError {
  using SecretSourceError::SecretSourceError;
};

// Standard output that takes no more of the message --dry-run writes.
class OutputError : public Exception {
  using Exception::Exception;
};

}  // namespace quillo
