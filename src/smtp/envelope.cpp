/*
 * Turns an Envelope into MAIL FROM and RCPT TO lines, adding each parameter only when it is set,
 * and encodes caller text in them as xtext or utf-8-addr-xtext. FromMessage builds the paths by
 * parsing the message's addresses. The DSN setters and WithoutDsn add or strip the notification
 * parameters, and AsksForDsn reports whether any of them is set.
 */
#include "smtp/envelope.h"

#include <cstddef>

#include "util/errors.h"
#include "util/messages.h"
#include "util/utf8.h"

namespace quillo {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// RFC 3461: an ENVID of at most 100 characters.
constexpr std::size_t kMaxEnvelopeId = 100;

// NEVER only when no event is set; otherwise names join with commas in a fixed order, so {failure,
// delay} gives "FAILURE,DELAY".
std::string NotifyValue(const DsnNotify& notify) {
  if (notify.Never()) return "NEVER";
  std::string value;
  auto add = [&value](bool on, std::string_view name) {
    if (!on) return;
    if (!value.empty()) value += ',';
    value += name;
  };
  add(notify.success, "SUCCESS");
  add(notify.failure, "FAILURE");
  add(notify.delay, "DELAY");
  return value;
}

// The code point of the well-formed UTF-8 character of length bytes at text.
uint32_t CodePoint(std::string_view text, std::size_t length) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // A single byte, including a stray one passed with length 1, is its own code point.
  if (length == 1) return byte(0);
  uint32_t point = byte(0) & (0x7F >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

}  // namespace

Envelope Envelope::FromMessage(const Message& message) {
  // Addresses are parsed in From, To, Cc, Bcc order with no merging, so an address listed twice
  // gives two recipients; a parse failure throws out of here.
  Envelope envelope(EnvelopeAddress::Parse(message.From().Address()));
  for (const EmailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (std::size_t i = 0; i < list->Count(); ++i) {
      envelope.AddRecipient(EnvelopeAddress::Parse(list->Items(i).Address()));
    }
  }
  return envelope;
}

void Envelope::SetEnvelopeId(std::optional<std::string> id) {
  // The id is checked before it is stored, so a refused id leaves the old one in place; nullopt
  // clears it without a check.
  if (id && !IsEnvelopeIdText(*id)) throw EnvelopeParameterError(msg::kEnvelopeIdText);
  envelopeId_ = std::move(id);
}

void Envelope::SetNotify(std::optional<DsnNotify> notify) {
  for (EnvelopeRecipient& recipient : recipients_) recipient.notify = notify;
}

void Envelope::SetOriginalRecipients() {
  for (EnvelopeRecipient& recipient : recipients_) recipient.originalRecipient = recipient.address;
}

bool Envelope::NeedsSmtpUtf8() const {
  if (reversePath_.NeedsSmtpUtf8()) return true;
  for (const EnvelopeRecipient& recipient : recipients_) {
    if (recipient.address.NeedsSmtpUtf8()) return true;
  }
  return false;
}

bool Envelope::AsksForDsn() const {
  if (return_ || envelopeId_) return true;
  for (const EnvelopeRecipient& recipient : recipients_) {
    if (recipient.notify || recipient.originalRecipient) return true;
  }
  return false;
}

Envelope Envelope::WithoutDsn() const {
  // SIZE, BODY and SMTPUTF8 stay as they were in the copy.
  Envelope copy = *this;
  copy.return_.reset();
  copy.envelopeId_.reset();
  for (EnvelopeRecipient& recipient : copy.recipients_) {
    recipient.notify.reset();
    recipient.originalRecipient.reset();
  }
  return copy;
}

std::string Envelope::MailCommand() const {
  std::string line = "MAIL FROM:" + reversePath_.Path();
  if (size_) line += " SIZE=" + std::to_string(*size_);
  // Any body other than kEightBitMime is written as 7BIT.
  if (body_) line += *body_ == MailBody::kEightBitMime ? " BODY=8BITMIME" : " BODY=7BIT";
  if (smtpUtf8_) line += " SMTPUTF8";
  if (return_) line += *return_ == DsnReturn::kFull ? " RET=FULL" : " RET=HDRS";
  // ENVID is the only caller text here, so it alone goes through XText; the setter already keeps
  // it printable ASCII.
  if (envelopeId_) line += " ENVID=" + XText(*envelopeId_);
  return line;
}

std::string Envelope::RcptCommand(const EnvelopeRecipient& recipient) const {
  std::string line = "RCPT TO:" + recipient.address.Path();
  if (recipient.notify) line += " NOTIFY=" + NotifyValue(*recipient.notify);
  if (recipient.originalRecipient) {
    line += " ORCPT=" + OriginalRecipientValue(*recipient.originalRecipient);
  }
  return line;
}

bool IsEnvelopeIdText(std::string_view text) {
  // Empty or over-long text starts false, and any byte outside blank to "~", non-ASCII included,
  // makes the result false.
  bool printable = !text.empty() && text.size() <= kMaxEnvelopeId;
  for (char c : text) printable = printable && c >= ' ' && c <= '~';
  return printable;
}

std::string XText(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // "a+b c" becomes "a+2Bb+20c": "+" and "=" are escaped along with every byte outside "!" to
    // "~".
    if (b >= '!' && b <= '~' && c != '+' && c != '=') {
      out += c;
    } else {
      out += '+';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string Utf8AddrXText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c >= '!' && c <= '~' && c != '+' && c != '=' && c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // Blanks, "+", "=" and "\" also come here and are written by code point, so "+" gives
    // "\x{2B}".
    std::size_t length = ValidUtf8CharLength(text.substr(i));
    if (length == 0) length = 1;  // a stray byte stands for itself
    uint32_t point = CodePoint(text.substr(i), length);
    std::string hex;
    do {
      hex.insert(hex.begin(), kHex[point & 15]);
      point >>= 4;
    } while (point != 0);
    // Code points below 16 get a leading zero, so a tab becomes "\x{09}"; others keep exactly
    // their hex digits, so "é" gives "\x{E9}".
    if (hex.size() < 2) hex.insert(hex.begin(), '0');
    out += "\\x{" + hex + "}";
    i += length;
  }
  return out;
}

std::string OriginalRecipientValue(const EnvelopeAddress& address) {
  // Mailbox quotes a local part that is not a dot-string, so the quotes and backslashes become
  // part of the encoded text.
  const std::string mailbox = address.Mailbox();
  if (address.NeedsSmtpUtf8()) return "utf-8;" + Utf8AddrXText(mailbox);
  return "rfc822;" + XText(mailbox);
}

}  // namespace quillo
