// The password asked for on the controlling terminal, without echo, when
// --user comes without a password and a person sits at the terminal.
#pragma once

#include <string_view>

#include "util/secret.h"

namespace quillo {

// Whether standard input is a terminal and the process has a controlling
// terminal to ask on; without both nobody is there to answer.
bool CanPromptForPassword();

// Writes prompt to /dev/tty, reads one line there with echo off and gives
// it without its line end. The terminal's settings come back on every path:
// return, exception, and SIGINT, SIGTERM, SIGHUP or SIGQUIT, which then end
// the process as they would have; ^Z (SIGTSTP) stops it with them back, and
// once continued the prompt asks again. Throws SecretPromptError when the
// terminal cannot be used or the line is empty.
Secret PromptForPassword(std::string_view prompt);

}  // namespace quillo
