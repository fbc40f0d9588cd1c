// The content every layout of a message writes through the writer's filter:
// the plain body (as it is, converted to ISO-2022-JP, or as planned) and one
// text part. Failures of a body source or of the sink pass out unchanged.
#pragma once

#include <cstdint>

#include "message/body_plan.h"
#include "message/dot_stuffing_writer.h"
#include "message/message.h"

namespace quillo {

// The plain body as it is: the Body lines, or those of the BodySource.
void WritePlainBody(DotStuffingWriter& out, const Message& message);
// The plain body with each line converted to ISO-2022-JP.
void WriteIso2022JpBody(DotStuffingWriter& out, const Message& message);
// The plain body as the plan says: as it is, or quoted-printable.
void WritePlannedBody(DotStuffingWriter& out, const Message& message, const BodyPlan& plan);
// One text part: its headers (text/plain, with the charset of 8-bit text,
// and quoted-printable when it names none), an empty line, its lines
// (quoted-printable encoded when its transfer encoding says so) and an
// empty line.
void WriteTextPart(DotStuffingWriter& out, const TextPart& part);

// The plain body's size as WritePlainBody sends it, before dot-stuffing.
uint64_t PlainBodyWireSize(const Message& message);

}  // namespace quillo
