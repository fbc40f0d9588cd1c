// --dry-run: the message as the session would send it after DATA, without
// the dot-stuffing of the data phase, written where the caller says.
#pragma once

#include <string_view>

#include "message/message.h"

namespace quillo {

// Writes the header block (with mailer as X-Mailer, as the session would),
// the empty line and the body, CR LF line ends, to fd; the body planned as
// for a server without 8BITMIME. Throws OutputError when fd takes no more,
// and what writing the message throws.
void WriteMessageCopy(const Message& message, std::string_view mailer, int fd);

// --tree: writes the message's MIME structure (FormatMimeTree) to fd instead,
// planned as WriteMessageCopy plans it. Throws OutputError when fd takes no
// more, and what reading a body throws.
void WriteMessageTree(const Message& message, int fd);

}  // namespace quillo
