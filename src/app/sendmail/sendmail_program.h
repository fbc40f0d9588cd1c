// The sendmail personality: the program called as "sendmail" (a link) or as
// "quillo --sendmail ARGS...", a message on standard input sent as it is.
#pragma once

#include <exception>
#include <span>
#include <string>

#include "app/failure.h"
#include "app/terminal.h"

namespace quillo {

// Runs the personality on the arguments after the program name: 0 when the
// server took the message for every recipient, else the sysexits value and
// one line on streams.error; nothing on streams.output. The sysexits value
// is the failure class's (SysexitsCode), as callers of sendmail read it.
int RunSendmail(std::span<const std::string> arguments, const ProgramStreams& streams = {});

}  // namespace quillo
