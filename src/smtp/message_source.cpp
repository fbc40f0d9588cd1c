/*
 * Gives a transaction its message bytes in two ways. ComposedMessageSource has a MessageClient
 * write a composed Message, using body plans that Prepare fixes, so Prepare must come before
 * SizeEstimate and Write. RawMessageSource copies a ready-made message's header fields, adds its
 * extra lines and then reads the body again from the stream in blocks.
 */
#include "smtp/message_source.h"

#include <algorithm>

#include "util/byte_sink.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The reads of a ready-made message's body while it is sent.
constexpr std::size_t kBlockSize = 65536;

}  // namespace

// SizeEstimate and Write both set their writer up here, so the estimate and the sent message use
// the same mailer, plans and status callback.
void ComposedMessageSource::SetUp(MessageClient& writer) const {
  writer.SetMailer(mailer_);
  writer.SetBodyPlan(plan_);
  writer.SetHtmlPlan(htmlPlan_);
  if (status_) writer.SetOnStatus(status_);
}

// If either the plain or the HTML plan chooses 8-bit encoding, the whole message needs
// BODY=8BITMIME.
std::optional<MailBody> ComposedMessageSource::Prepare(bool serverTakesEightBit) {
  plan_ = PlanMessageBody(message_, serverTakesEightBit);
  htmlPlan_ = PlanHtmlBody(message_, serverTakesEightBit);
  if (plan_.encoding == BodyEncoding::kEightBit || htmlPlan_.encoding == BodyEncoding::kEightBit) {
    return MailBody::kEightBitMime;
  }
  return std::nullopt;
}

uint64_t ComposedMessageSource::SizeEstimate() {
  // The writer is given a sink that is thrown away, so working out the estimate sends nothing.
  CountingSink unused;
  MessageClient writer(unused);
  SetUp(writer);
  return writer.SizeEstimate(message_);
}

void ComposedMessageSource::Write(DotStuffingWriter& out) {
  MessageClient writer(out);
  SetUp(writer);
  writer.WriteMessage(message_);
}

// A field is left out only when bcc_ is kRemove and the field is named Bcc in any letter case.
bool RawMessageSource::Sent(const RawHeaderField& field) const {
  return bcc_ == BccFields::kKeep || !EqualsNoCase(field.name, "Bcc");
}

std::optional<MailBody> RawMessageSource::Prepare(bool serverTakesEightBit) {
  // A message that is 7-bit throughout needs no BODY parameter, whatever the server takes.
  if (!message_.eightBitBody && !message_.eightBitHeaders) return std::nullopt;
  // Converting the body would break a signature over it: it goes as it is
  // or not at all. Non-ASCII headers are SMTPUTF8's to allow.
  if (serverTakesEightBit) return MailBody::kEightBitMime;
  // With 8-bit headers but a 7-bit body, the message still goes without BODY; NeedsSmtpUtf8
  // reports those headers.
  if (message_.eightBitBody) throw ExtensionNotOffered(NeededExtension::k8BitMime);
  return std::nullopt;
}

uint64_t RawMessageSource::SizeEstimate() {
  // This 2 is for the CR LF after the header block and the final 2 is for a possible closing line
  // end; each body line may gain one byte. Example: a 10-byte header, no added lines and a
  // 100-byte body of 4 lines give 2 + 20 + 100 + 4 + 2 = 128.
  uint64_t size = 2;
  for (const RawHeaderField& field : message_.headers) {
    // Every line end may become two bytes.
    if (Sent(field)) size += 2 * field.text.size();
  }
  for (const std::string& line : added_) size += line.size() + 2;
  return size + (message_.end - message_.bodyStart) + message_.bodyLines + 2;
}

void RawMessageSource::Write(DotStuffingWriter& out) {
  for (const RawHeaderField& field : message_.headers) {
    if (Sent(field)) out.Write(field.text);
  }
  for (const std::string& line : added_) out.WriteLine(line);
  out.Write("\r\n");
  // Seeks to bodyStart so the body is read afresh, wherever the stream stands.
  stream_.SetPosition(static_cast<int64_t>(message_.bodyStart));
  std::string block(kBlockSize, '\0');
  for (uint64_t left = message_.end - message_.bodyStart; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
    const std::size_t got = stream_.Read(block.data(), want);
    // A read of zero bytes before the counted end means the stream ended early; it also keeps the
    // loop from spinning.
    if (got == 0) throw StreamReadError();
    out.Write(std::string_view(block.data(), got));
    left -= got;
  }
  // The data then always ends in CR LF before the session's end of data.
  if (!message_.endsWithLineEnd) out.Write("\r\n");
}

}  // namespace quillo
