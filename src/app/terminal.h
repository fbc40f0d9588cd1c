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

// Writes all of text to fd; 0 when done, else the errno of the failed write.
int WriteAll(int fd, std::string_view text);

// WriteAll, with a failure dropped where there is no better place left to
// report it.
void WriteText(int fd, std::string_view text);

// Whether fd is a terminal.
bool IsTerminal(int fd);

// Text fit for a terminal: a control byte (an escape sequence of a hostile
// server, a stray CR) becomes "\xNN", and so do the C1 controls, both as
// UTF-8 (U+009B: "\xc2\x9b") and as single bytes 0x80 to 0x9f outside a UTF-8
// sequence; every other byte stays.
std::string Printable(std::string_view text);

}  // namespace quillo
