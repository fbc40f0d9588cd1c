// An attachment named on the command line: opened once, before connecting,
// and read through that same descriptor each time the message is written, so
// that what was checked is what goes out.
#pragma once

#include <memory>
#include <string>

#include "util/stream.h"

namespace quillo {

// Opens the attachment at path for reading. Only the bytes of its size at
// open are read: a file that grows is cut there, one that yields fewer throws
// AttachmentChanged, a failed read InputFileError; both name the file.
// Throws AttachmentNameRefused when the file name holds a control character,
// and InputFileError when the file cannot be opened or is not a regular file.
std::unique_ptr<Stream> OpenAttachmentFile(const std::string& path);

}  // namespace quillo
