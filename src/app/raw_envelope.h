// The envelope of a ready-made message: its sender and recipients from the
// request, else from its headers, local names settled.
#pragma once

#include <string>

#include "app/request.h"
#include "message/raw_message.h"
#include "smtp/envelope.h"

namespace quillo {

// The sender is request.sender's address, else the first of Sender, else of
// From, else raw.defaultSender; one without a domain becomes defaultSender
// with rewriteFrom, else gets the local domain. The recipients are the
// request's To, Cc and Bcc, with readRecipients followed by the addresses of
// the To, Cc and Bcc fields, local names resolved, each address once.
// Throws UsageError (LocalNameError for a local name nothing completes)
// naming what is wrong, and EnvelopeAddressError for an address that is no
// path. request.raw must be set.
Envelope RawEnvelope(const RawMessage& message, const SendRequest& request);

}  // namespace quillo
