// The send routine of the quillo program: the message of one request sent
// through one SMTP client (or, for --dry-run, written to standard output),
// its outcome as an exit code and a reason.
#pragma once

#include "app/failure.h"
#include "app/request.h"
#include "app/retry.h"
#include "app/send_record.h"
#include "app/terminal.h"

namespace quillo {

// Composes the message (body and attachments opened before any connection),
// then writes it to streams.output for a dry run, or connects, sends and
// disconnects. --verbose shows the dialogue on streams.error; a progress
// line shows there when it is a terminal, the message is over 1 MiB and
// neither --verbose nor --no-progress is given. With --allow-partial each
// recipient the server refused, the message sent to the others, is a
// warning line there. Every failure becomes an Outcome through
// DescribeFailure; a failure of the closing QUIT after an accepted message,
// or after another failure, does not count, but a reply other than 221 to
// it does (the replies are out of step). The message is composed once; a
// failure request.retry retries is a line on streams.error and another
// attempt over a new connection after a wait, the same bytes sent again.
// record, when given, gets what the send did (of its last attempt);
// retryEnvironment, when given, replaces the clock, sleep and random source
// of the retries. Raises nothing.
Outcome SendMail(const SendRequest& request, const ProgramStreams& streams = {},
                 SendRecord* record = nullptr, const RetryEnvironment* retryEnvironment = nullptr);

}  // namespace quillo
