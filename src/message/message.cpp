/*
 * Builds and resets a Message: the constructor calls Clear, and Clear empties the header fields
 * first and then the content.
 */
#include "message/message.h"

namespace quillo {

Message::Message() {
  Clear();
}

void Message::SetUseNowForDate(bool value) {
  // A date counts as "now" when it is the zero DateTime, so resetting it is all that true has to
  // do; false keeps any date already set.
  if (value) date_ = DateTime();
}

void Message::SetEncoding(MessageEncoding value) {
  encoding_ = value;
  SetAttachmentEncoding(value == MessageEncoding::meMIME ? "MIME" : "UUE");
}

void Message::DoInitializeISO(HeaderTransfer& transfer, char& encoding,
                              std::string& charSet) const {
  if (onInitializeIso_) onInitializeIso_(transfer, encoding, charSet);
}

void Message::Clear() {
  ClearHeaderFields();
  ClearContent();
}

void Message::ClearHeaderFields() {
  ccList_.Clear();
  bccList_.Clear();
  from_ = EmailAddressItem();
  newsGroups_.clear();
  organization_.clear();
  references_.clear();
  replyTo_.Clear();
  subject_.clear();
  recipients_.Clear();
  priority_ = MessagePriority::mpNormal;
  receiptRecipient_ = EmailAddressItem();
  contentType_.clear();
  charSet_.clear();
  contentTransferEncoding_.clear();
  contentDisposition_.clear();
  sender_ = EmailAddressItem();
  rawHeaders_.Clear();
  extraHeaders_.Clear();
  // The date is reset last, so a cleared message goes out with the time of sending.
  SetUseNowForDate(true);
}

void Message::ClearContent() {
  parts_.Clear();
  body_.Clear();
  // Each source is dropped together with its scan, so a later source cannot inherit a scan made
  // for an earlier one.
  bodySource_.reset();
  bodySourceScan_.reset();
  htmlSource_.reset();
  htmlSourceScan_.reset();
}

}  // namespace quillo
