// The body file of the command line: its bytes cut into message lines, held
// whole or read block by block while the message is sent.
#pragma once

#include <cstddef>
#include <memory>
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

// The size of one read of a body file opened with OpenBodyFile.
inline constexpr std::size_t kBodyFileBlockSize = 65536;

// Opens a body file to be read while the message is sent, so that memory does
// not grow with the file: the blocks hold the lines of SplitBodyText, the
// last line always ended. The first block is read here, so a file that cannot
// be opened or read throws FileOpenError before any connection; a later read
// failure throws StreamError. A line longer than blockSize is read whole.
std::unique_ptr<LineSource> OpenBodyFile(const std::string& path,
                                         std::size_t blockSize = kBodyFileBlockSize);

}  // namespace quillo
