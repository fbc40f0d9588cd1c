// The multipart layouts of a message: its text parts alone, or its body
// beside attachments in MIME or UU form, written through the writer's filter.
#pragma once

#include <functional>
#include <string_view>

#include "message/body_plan.h"
#include "message/dot_stuffing_writer.h"
#include "message/message.h"
#include "message/mime_boundaries.h"

namespace quillo {

// What a layout takes from the writer that runs it.
struct LayoutContext {
  DotStuffingWriter& out;
  // How the plain body is declared and carried.
  const BodyPlan& bodyPlan;
  // The message's boundaries; chosen at their first use, so a layout that
  // needs none draws none.
  std::function<const MimeBoundaries&()> boundaries;
  // Takes the progress texts ("Encoding text", "Encoding attachment").
  std::function<void(std::string_view text)> notify;
};

// A preamble, then each text part after a boundary line, then the closing one.
void WriteTextPartsLayout(const LayoutContext& context, const Message& message);
// MIME: the body as a first part (or the text parts as multipart/alternative)
// and each attachment as a part of its own; UU: the body, then each
// attachment's encoded lines. Throws what an attachment's file throws.
void WriteAttachmentLayout(const LayoutContext& context, const Message& message,
                           const PartCounts& counts, bool isMime);
// One attachment as a MIME part after its boundary line: its headers (the
// defaults for what it leaves open), an empty line, its encoded lines and an
// empty line. Throws what its file throws.
void WriteAttachmentPart(const LayoutContext& context, const Attachment& attachment);

}  // namespace quillo
