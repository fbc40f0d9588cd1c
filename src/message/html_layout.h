// The layout of a message with an HTML body, nested as mail readers expect:
// multipart/mixed (multipart/alternative (the text, multipart/related (the
// HTML, its inline parts)), the attachments). A level that would hold one
// part is left out: without a text the HTML stands where the alternative
// would, without inline parts it stands for the related, without
// attachments there is no mixed. The same description of a message without
// HTML (its body beside its attachments) is what a tree view shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "message/body_plan.h"
#include "message/message.h"
#include "message/mime_boundaries.h"
#include "message/multipart_writer.h"

namespace quillo {

// One part of a message's MIME structure, as the writer lays it out.
struct MimeNode {
  enum class Kind { kMultipart, kTextBody, kHtmlBody, kAttachment };
  Kind kind = Kind::kTextBody;
  // "multipart/mixed", "text/plain", "image/png": without parameters.
  std::string type;
  // The charset label of a text with 8-bit bytes; "" otherwise.
  std::string charset;
  // "7bit", "8bit", "quoted-printable" or base64 (an attachment's own
  // transfer); "" for a multipart.
  std::string transfer;
  // The octets of the content before transfer encoding, every line ended by
  // CR LF; 0 for a multipart.
  uint64_t size = 0;
  // The attachment of a kAttachment node; observed.
  const Attachment* attachment = nullptr;
  std::vector<MimeNode> parts;
};

// The Content-ID of an attachment, without its angle brackets: what a cid:
// reference names. "" for an attachment without one.
std::string ContentIdOf(const Attachment& attachment);

// The plan for the message's HTML body, as PlanBody plans the plain body's
// text under the message's header coding; the default plan without one.
BodyPlan PlanHtmlBody(const Message& message, bool serverTakesEightBit);

// The structure of a MIME message with an HtmlSource (its attachments with a
// Content-ID go beside the HTML), or of one whose content is its plain body
// and its attachments; text parts are not described. The bodies as the
// plans say. Throws what reading a body given without its scan throws.
MimeNode DescribeStructure(const Message& message, const BodyPlan& textPlan,
                           const BodyPlan& htmlPlan);

// The Content-Type value of a node's header, with its charset, and with the
// boundary of a multipart from boundaries.
std::string NodeContentType(const MimeNode& node, const MimeBoundaries& boundaries);
// What a node's header declares as its Content-Transfer-Encoding: a
// multipart "8bit" when a part within it goes 8-bit, else nothing ("").
std::string NodeTransfer(const MimeNode& node);

// Writes the content of a message with an HtmlSource after its header block,
// which declared top: each part of a multipart under its boundary, or the
// HTML alone, as htmlPlan and the context's body plan say. Throws what
// reading a body or an attachment throws.
void WriteHtmlLayout(const LayoutContext& context, const Message& message, const MimeNode& top,
                     const BodyPlan& htmlPlan);

}  // namespace quillo
