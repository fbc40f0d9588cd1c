// The envelope of one message: the reverse path, the forward paths and the
// parameters of MAIL and RCPT, apart from the message's own headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/message.h"
#include "smtp/envelope_address.h"

namespace quillo {

// MAIL's BODY parameter.
enum class MailBody { kSevenBit, kEightBitMime };

// MAIL's RET parameter: what a failure notice returns of the message.
enum class DsnReturn { kFull, kHeaders };

// RCPT's NOTIFY parameter: the events a notice is asked for; none of them
// is NOTIFY=NEVER.
struct DsnNotify {
  bool success = false;
  bool failure = false;
  bool delay = false;

  bool Never() const { return !success && !failure && !delay; }
  bool operator==(const DsnNotify&) const = default;
};

// One forward path and its parameters.
struct EnvelopeRecipient {
  EnvelopeAddress address;
  std::optional<DsnNotify> notify;
  // The ORCPT address: the recipient as the sender first gave it.
  std::optional<EnvelopeAddress> originalRecipient;
};

// Every path is a parsed EnvelopeAddress and every parameter a typed value,
// so the command lines written from an Envelope hold nothing the caller
// typed that could add a parameter or a command.
class Envelope {
 public:
  explicit Envelope(EnvelopeAddress reversePath) : reversePath_(std::move(reversePath)) {}

  // The message's From address and its To, Cc and Bcc addresses in that
  // order. Throws EnvelopeAddressError for an address that is no path.
  static Envelope FromMessage(const Message& message);

  const EnvelopeAddress& ReversePath() const { return reversePath_; }
  const std::vector<EnvelopeRecipient>& Recipients() const { return recipients_; }
  std::vector<EnvelopeRecipient>& Recipients() { return recipients_; }
  void AddRecipient(EnvelopeAddress address) {
    recipients_.push_back({std::move(address), {}, {}});
  }

  // SIZE=: the message's size in octets, an upper estimate.
  const std::optional<uint64_t>& Size() const { return size_; }
  void SetSize(std::optional<uint64_t> size) { size_ = size; }
  const std::optional<MailBody>& Body() const { return body_; }
  void SetBody(std::optional<MailBody> body) { body_ = body; }
  bool SmtpUtf8() const { return smtpUtf8_; }
  void SetSmtpUtf8(bool on) { smtpUtf8_ = on; }
  const std::optional<DsnReturn>& Return() const { return return_; }
  void SetReturn(std::optional<DsnReturn> ret) { return_ = ret; }
  // ENVID=: 1 to 100 printable ASCII characters (RFC 3461); throws
  // EnvelopeParameterError for any other text.
  const std::optional<std::string>& EnvelopeId() const { return envelopeId_; }
  void SetEnvelopeId(std::optional<std::string> id);
  // NOTIFY on every recipient added so far; ORCPT as each one's own path.
  void SetNotify(std::optional<DsnNotify> notify);
  void SetOriginalRecipients();

  // Whether a path needs SMTPUTF8: it holds non-ASCII text.
  bool NeedsSmtpUtf8() const;
  // Whether a parameter of delivery status notifications is set.
  bool AsksForDsn() const;
  // A copy without the parameters of delivery status notifications.
  Envelope WithoutDsn() const;

  // The MAIL FROM line and one RCPT TO line per recipient, in order: the one
  // place where envelope commands are spelled.
  std::string MailCommand() const;
  std::string RcptCommand(const EnvelopeRecipient& recipient) const;

 private:
  EnvelopeAddress reversePath_;
  std::vector<EnvelopeRecipient> recipients_;
  std::optional<uint64_t> size_;
  std::optional<MailBody> body_;
  bool smtpUtf8_ = false;
  std::optional<DsnReturn> return_;
  std::optional<std::string> envelopeId_;
};

// Whether text may be an ENVID: 1 to 100 printable ASCII characters.
bool IsEnvelopeIdText(std::string_view text);

// text as RFC 3461 xtext: "+" followed by two upper-case hex digits for
// every byte outside "!" to "~" and for "+" and "=".
std::string XText(std::string_view text);

// UTF-8 text as RFC 6533 utf-8-addr-xtext: printable ASCII but "+", "=" and
// "\" as it is, every other character as "\x{HEX}" of its code point.
std::string Utf8AddrXText(std::string_view text);

// The value of ORCPT for address: "rfc822;" and its xtext, or for a
// non-ASCII address "utf-8;" and its utf-8-addr-xtext.
std::string OriginalRecipientValue(const EnvelopeAddress& address);

}  // namespace quillo
