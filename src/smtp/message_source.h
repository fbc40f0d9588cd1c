// What gives a transaction the bytes of its message: a composed Message as
// MessageClient writes it, or any other writer of the same three steps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "message/body_plan.h"
#include "message/dot_stuffing_writer.h"
#include "message/html_layout.h"
#include "message/message.h"
#include "message/message_client.h"
#include "smtp/envelope.h"

namespace quillo {

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // Settles how the message travels to a server that does or does not take
  // 8-bit data, before any other call; returns the BODY parameter it needs.
  virtual std::optional<MailBody> Prepare(bool serverTakesEightBit) = 0;
  // An upper estimate of the octets Write gives, before dot-stuffing.
  virtual uint64_t SizeEstimate() = 0;
  // Writes the whole message into out, which the session then finishes with
  // its end of data. Throws what reading the message or out throws.
  virtual void Write(DotStuffingWriter& out) = 0;
};

// A Message as MessageClient writes it, "X-Mailer" set to mailer; status
// gets the writer's progress texts. Observes message, which must outlive it.
class ComposedMessageSource : public MessageSource {
 public:
  using StatusEvent = std::function<void(std::string_view text)>;
  ComposedMessageSource(const Message& message, std::string mailer, StatusEvent status = {})
      : message_(message), mailer_(std::move(mailer)), status_(std::move(status)) {}

  std::optional<MailBody> Prepare(bool serverTakesEightBit) override;
  uint64_t SizeEstimate() override;
  void Write(DotStuffingWriter& out) override;

 private:
  void SetUp(MessageClient& writer) const;

  const Message& message_;
  std::string mailer_;
  StatusEvent status_;
  BodyPlan plan_;
  BodyPlan htmlPlan_;
};

}  // namespace quillo
