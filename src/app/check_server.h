// --check: one session with a server that sends no message. It connects,
// secures the connection as the request asks, reads what EHLO offers, logs
// in when the request has credentials, and ends with QUIT.
#pragma once

#include "app/failure.h"
#include "app/request.h"
#include "app/terminal.h"

namespace quillo {

// Runs the check of request (made by MakeCheckRequest). Once the session is
// open, writes FormatServerReport's lines to streams.output, also when the
// login then fails; --verbose shows the dialogue on streams.error, and
// warnings go there too. Failures become an Outcome through
// DescribeFailure, with the exit codes of a send (a rejected login: 3); a
// failure of the closing QUIT does not count. Raises nothing.
Outcome CheckServer(const SendRequest& request, const ProgramStreams& streams = {});

}  // namespace quillo
