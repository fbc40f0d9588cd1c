// --dry-run --tree: the MIME structure of a message, one line per part.
#pragma once

#include <string>

#include "message/html_layout.h"

namespace quillo {

// One line per part, each nested part two blanks further in: the type, then
// for a part that is no multipart its charset ("charset=UTF-8", when it has
// one), its transfer encoding, its size before encoding ("1234 bytes"), its
// Content-ID ("cid:logo.png") and its file name (name="a.pdf", "\" before a
// quote or backslash), separated by two blanks; control bytes shown as "\xNN".
std::string FormatMimeTree(const MimeNode& top);

}  // namespace quillo
