// The sendmail personality: the program called as "sendmail" (a link) or as
// "quillo --sendmail ARGS...", a message on standard input sent as it is.
#pragma once

#include <exception>
#include <span>
#include <string>

#include "app/failure.h"
#include "app/terminal.h"

namespace quillo {

// The exit codes of <sysexits.h>, which programs that call sendmail read.
inline constexpr int kExUsage = 64;
inline constexpr int kExDataErr = 65;
inline constexpr int kExNoUser = 67;
inline constexpr int kExNoHost = 68;
inline constexpr int kExUnavailable = 69;
inline constexpr int kExSoftware = 70;
inline constexpr int kExIoErr = 74;
inline constexpr int kExTempFail = 75;
inline constexpr int kExNoPerm = 77;
inline constexpr int kExConfig = 78;

// The sysexits value of a failure: what a caller of sendmail may retry
// (75) told apart from what it may not.
int SysexitsCode(const std::exception_ptr& failure);

// Runs the personality on the arguments after the program name: 0 when the
// server took the message for every recipient, else the sysexits value and
// one line on streams.error; nothing on streams.output.
int RunSendmail(std::span<const std::string> arguments, const ProgramStreams& streams = {});

}  // namespace quillo
