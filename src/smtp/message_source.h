// What gives a transaction the bytes of its message: a composed Message as
// MessageClient writes it, or any other writer of the same three steps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/body_plan.h"
#include "message/dot_stuffing_writer.h"
#include "message/html_layout.h"
#include "message/message.h"
#include "message/message_client.h"
#include "message/raw_message.h"
#include "smtp/envelope.h"
#include "util/stream.h"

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
  // Whether the message's own text needs SMTPUTF8 (non-ASCII headers sent
  // unchanged); the session refuses it to a server without.
  virtual bool NeedsSmtpUtf8() const { return false; }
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

// Whether the Bcc fields of a ready-made message go with it.
enum class BccFields { kKeep, kRemove };

// A ready-made message as ReadRawMessage found it in stream, sent with its
// bytes unchanged but for CR LF line ends: added (lines without line ends)
// at the end of the header block, the Bcc fields left out with
// BccFields::kRemove. An 8-bit message goes with BODY=8BITMIME, and Prepare
// throws ExtensionNotOffered to a server without it. Observes stream and
// message, which must outlive it; Write reads the body again in blocks.
class RawMessageSource : public MessageSource {
 public:
  RawMessageSource(Stream& stream, const RawMessage& message, std::vector<std::string> added,
                   BccFields bcc = BccFields::kRemove)
      : stream_(stream), message_(message), added_(std::move(added)), bcc_(bcc) {}

  std::optional<MailBody> Prepare(bool serverTakesEightBit) override;
  uint64_t SizeEstimate() override;
  void Write(DotStuffingWriter& out) override;
  bool NeedsSmtpUtf8() const override { return message_.eightBitHeaders; }

 private:
  bool Sent(const RawHeaderField& field) const;

  Stream& stream_;
  const RawMessage& message_;
  std::vector<std::string> added_;
  BccFields bcc_;
};

}  // namespace quillo
