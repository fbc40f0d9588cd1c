// The message a request describes: addresses, subject, extra headers, the
// body and the attachments, every file opened before any connection.
#pragma once

#include <string>
#include <vector>

#include "app/mime_types.h"
#include "app/request.h"
#include "message/message.h"

namespace quillo {

// Fills an empty message: From (display name and address), Sender (the
// address), Reply-To (the --reply-to mailboxes, else FROM's address), To, Cc
// and Bcc, the subject, a new Message-ID, the --header lines, the body read
// from request.bodyFile ("-": standardInput) while the message is written
// (and scanned once now), the HTML of request.htmlFile likewise (without the
// body when that is empty), one part per --inline file (inline, with its
// Content-ID) and one attachment part per --attach file, with its name and
// its type given or from types, read through the descriptor opened here.
// Returns the warnings for standard error (an inline file the HTML does not
// refer to). Throws RandomSourceError when the system gives no random bytes,
// InputFileError for a file that cannot be opened or read (an attachment
// must be a regular file), AttachmentNameRefused, and UsageError for a cid:
// reference of the HTML that no inline file has.
std::vector<std::string> ComposeMessage(Message& message, const SendRequest& request,
                                        int standardInput, const MimeTypes& types);

}  // namespace quillo
