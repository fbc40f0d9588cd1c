// The standard streams of the program as descriptors, so that tests can put
// pipes and files in their place.
#pragma once

#include <string>
#include <string_view>

namespace quillo {

struct ProgramStreams {
  int input = 0;
  int output = 1;
  int error = 2;
};

// Writes all of text to fd; a failure to write is dropped, since there is no
// better place left to report it.
void WriteText(int fd, std::string_view text);

// Whether fd is a terminal.
bool IsTerminal(int fd);

// Text fit for a terminal: a control byte (an escape sequence of a hostile
// server, a stray CR) becomes "\xNN"; every other byte stays.
std::string Printable(std::string_view text);

}  // namespace quillo
