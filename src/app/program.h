// The quillo program from its arguments to its exit code: command line ->
// request -> send, and the report of a failure.
#pragma once

#include "app/terminal.h"

namespace quillo {

// Runs the program on argv (argv[0] the program path). --help, --version and
// the usage case (no argument at all) print to streams.output and give 0;
// one to four arguments print the usage text too, then fail; a failure prints
// "error: N" CR LF there and "quillo: <reason>" on streams.error and gives N;
// warnings go to streams.error. USER and PASSWORD are overwritten in argv
// as soon as they have been copied, so the process list stops showing them.
// Called as "sendmail" (argv[0]'s last part) or with "--sendmail" first, it
// runs the sendmail personality on the rest (RunSendmail).
int RunProgram(int argc, char** argv, const ProgramStreams& streams = {});

}  // namespace quillo
