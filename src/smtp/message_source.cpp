#include "smtp/message_source.h"

#include "util/byte_sink.h"

namespace quillo {

void ComposedMessageSource::SetUp(MessageClient& writer) const {
  writer.SetMailer(mailer_);
  writer.SetBodyPlan(plan_);
  writer.SetHtmlPlan(htmlPlan_);
  if (status_) writer.SetOnStatus(status_);
}

std::optional<MailBody> ComposedMessageSource::Prepare(bool serverTakesEightBit) {
  plan_ = PlanMessageBody(message_, serverTakesEightBit);
  htmlPlan_ = PlanHtmlBody(message_, serverTakesEightBit);
  if (plan_.encoding == BodyEncoding::kEightBit || htmlPlan_.encoding == BodyEncoding::kEightBit) {
    return MailBody::kEightBitMime;
  }
  return std::nullopt;
}

uint64_t ComposedMessageSource::SizeEstimate() {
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

}  // namespace quillo
