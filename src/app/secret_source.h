// Where a password or OAuth token comes from when it is not on the command
// line: an environment variable, the first line of a file, or the first line
// that a command prints.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/secret.h"
#include "util/time_limit.h"

namespace quillo {

// The most a secret file's first line or a secret command's output may hold,
// so that a wrong path or a runaway command cannot exhaust memory.
inline constexpr std::size_t kSecretSourceLimit = 64 * 1024;

// The value of the environment variable name (e.g. QUILLO_PASSWORD); nothing
// when it is unset or empty.
std::optional<Secret> SecretFromEnvironment(const std::string& name);

// A secret read from a file, with the warning to print on standard error when
// the file is readable by group or others; the warning is empty otherwise.
struct FileSecret {
  Secret secret;
  std::string warning;
};

// The first line of the file at path, without its CR LF or LF. Opening never
// waits; a FIFO, a pipe or a device must give its line within limit. Throws
// SecretFileError (naming the path and the system's reason) when the file
// cannot be opened or read, gives no line within limit, or when its first
// line is empty or longer than kSecretSourceLimit.
FileSecret SecretFromFile(const std::string& path, TimeLimit limit);

// The first line, without CR LF or LF, of what /bin/sh -c command prints on
// standard output; its standard input is /dev/null and its standard error is
// ours. It runs in a process group of its own, which is ended (TERM, then
// KILL) and reaped once the line is in, or limit passed without one; a
// command that ends on its own within a moment of its line is judged by its
// status. Throws SecretCommandError when it cannot be started, exits with a
// status other than 0, is ended by a signal it did not get from us, prints no
// line within limit, more than kSecretSourceLimit bytes without a line end,
// or an empty first line; the text names the status or signal, never the
// command or its output.
Secret SecretFromCommand(const std::string& command, TimeLimit limit);

// As SecretFromCommand, for the program at path run without a shell and
// without arguments, with input on its standard input: a secret request
// that must not show in the process list. Throws SecretCommandError, also
// when input does not fit the pipe at once. With errorLine, the program's
// standard error is kept from the terminal and its first line put there.
Secret SecretFromProgram(const std::string& path, const Secret& input, TimeLimit limit,
                         std::string* errorLine = nullptr);

}  // namespace quillo
