// The body file of the command line: its bytes cut into message lines.
#pragma once

#include <string>

#include "util/line_list.h"

namespace quillo {

// Cuts text into lines: CR LF, a lone CR and a lone LF each end a line (LF CR
// is two ends); a NUL byte ends the text; a last line without terminator
// counts; a terminator at the very end adds no empty line. The lines keep
// pointing into the given buffer, which the list takes over.
LineList SplitBodyText(std::string bytes);

// Reads a whole file as bytes and cuts it into lines.
// Throws FileOpenError when the file cannot be opened or read.
LineList ReadBodyFile(const std::string& path);

}  // namespace quillo
