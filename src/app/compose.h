// The message a request describes: addresses, subject, extra headers, the
// body and the attachments, every file opened before any connection.
#pragma once

#include "app/mime_types.h"
#include "app/request.h"
#include "message/message.h"

namespace quillo {

// Fills an empty message: From (display name and address), Sender and
// Reply-To (the address), To, Cc and Bcc, the subject, a new Message-ID, the
// --header lines, the body read from request.bodyFile ("-": standardInput)
// while the message is written (and scanned once now), and one attachment
// part per file with its type from types, read through the descriptor opened
// here. Throws RandomSourceError when the system gives no random bytes,
// InputFileError for a body or attachment that cannot be opened or read (an
// attachment must be a regular file), and AttachmentNameRefused.
void ComposeMessage(Message& message, const SendRequest& request, int standardInput,
                    const MimeTypes& types);

}  // namespace quillo
