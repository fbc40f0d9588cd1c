// One Internet message about to be sent: addresses, subject, date, priority,
// content settings, the plain body, the MIME parts and two header lists; and
// the generation of its header block.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/body_scan.h"
#include "message/email_address.h"
#include "message/header_encoding.h"
#include "message/header_list.h"
#include "message/message_parts.h"
#include "message/mime_boundaries.h"
#include "util/internet_date.h"
#include "util/line_list.h"

namespace quillo {

// How parts are laid out and encoded.
enum class MessageEncoding { meMIME, meUU };
// Rendered as "X-Priority" 1 to 5.
enum class MessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

// Lets the caller change the header coding chosen from the locale, in place.
using InitializeIsoEvent = std::function<void(HeaderTransfer&, char&, std::string&)>;
// Renders the value of the "Date" header.
using DateFormatter = std::function<std::string(const DateTime&)>;

// What the writer adds to the message's own header values.
struct HeaderAdditions {
  // Set as "X-Mailer" among the extra headers (empty: removed); none leaves them.
  std::optional<std::string_view> mailer;
  // The Content-Type of a body the writer declares, when the message sets none.
  std::string_view bodyContentType;
  // The Content-Transfer-Encoding of a body the writer encodes or declares;
  // it comes with "MIME-Version: 1.0".
  std::string_view bodyTransferEncoding;
  // The boundaries the writer puts between the parts; none: chosen for this
  // block from the system's random source.
  const MimeBoundaries* boundaries = nullptr;
  // The Content-Type of the layout the writer chose, in place of the one the
  // parts would give; it comes with "MIME-Version: 1.0".
  std::string_view layoutContentType;
};

// The value of the "X-Library" header of every generated block.
inline constexpr std::string_view kLibraryIdentification = "Quillo Mail Library 1.0";

// A passive data object; the message owns its lists, header lists and parts.
// Not copyable: parts refer to the collection that holds them.
class Message {
 public:
  // An empty message: MIME encoding, normal priority, the date of sending.
  Message();
  virtual ~Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // --- addresses ---
  EmailAddressItem& From() { return from_; }
  const EmailAddressItem& From() const { return from_; }
  EmailAddressItem& Sender() { return sender_; }
  const EmailAddressItem& Sender() const { return sender_; }
  EmailAddressItem& ReceiptRecipient() { return receiptRecipient_; }
  const EmailAddressItem& ReceiptRecipient() const { return receiptRecipient_; }
  // "To".
  EmailAddressList& Recipients() { return recipients_; }
  const EmailAddressList& Recipients() const { return recipients_; }
  EmailAddressList& CCList() { return ccList_; }
  const EmailAddressList& CCList() const { return ccList_; }
  // Blind copies: receive the message, never named in a header.
  EmailAddressList& BccList() { return bccList_; }
  const EmailAddressList& BccList() const { return bccList_; }
  EmailAddressList& ReplyTo() { return replyTo_; }
  const EmailAddressList& ReplyTo() const { return replyTo_; }

  // --- header texts ---
  const std::string& Subject() const { return subject_; }
  void SetSubject(std::string_view value) { subject_ = value; }
  const std::string& Organization() const { return organization_; }
  void SetOrganization(std::string_view value) { organization_ = value; }
  const std::string& References() const { return references_; }
  void SetReferences(std::string_view value) { references_ = value; }
  std::vector<std::string>& NewsGroups() { return newsGroups_; }
  const std::vector<std::string>& NewsGroups() const { return newsGroups_; }
  void SetNewsGroups(const std::vector<std::string>& groups) { newsGroups_ = groups; }
  MessagePriority Priority() const { return priority_; }
  void SetPriority(MessagePriority value) { priority_ = value; }

  // The message date; the zero value means the time of sending.
  const DateTime& Date() const { return date_; }
  void SetDate(const DateTime& value) { date_ = value; }
  // True exactly when Date is zero. Writing true clears Date; writing false
  // changes nothing (set Date for a fixed date).
  bool UseNowForDate() const { return date_.IsZero(); }
  void SetUseNowForDate(bool value);

  // --- content settings ---
  const std::string& ContentType() const { return contentType_; }
  void SetContentType(std::string_view value) { contentType_ = value; }
  // Added to ContentType as a charset parameter by header generation.
  const std::string& CharSet() const { return charSet_; }
  void SetCharSet(std::string_view value) { charSet_ = value; }
  const std::string& ContentTransferEncoding() const { return contentTransferEncoding_; }
  void SetContentTransferEncoding(std::string_view value) { contentTransferEncoding_ = value; }
  // Kept with the message; header generation does not write it.
  const std::string& ContentDisposition() const { return contentDisposition_; }
  void SetContentDisposition(std::string_view value) { contentDisposition_ = value; }

  MessageEncoding Encoding() const { return encoding_; }
  // Stores the value, then sets AttachmentEncoding to "MIME" or "UUE".
  void SetEncoding(MessageEncoding value);
  // The registry name of the attachment encoder, kept by Parts.
  const std::string& AttachmentEncoding() const { return parts_.AttachmentEncoding(); }
  // Throws EncoderNotFound for a name the registry does not hold; nothing changes then.
  void SetAttachmentEncoding(std::string_view name) { parts_.SetAttachmentEncoding(name); }
  // True: the writer sends RawHeaders and Body as they are.
  bool NoEncode() const { return noEncode_; }
  void SetNoEncode(bool value) { noEncode_ = value; }

  // --- content ---
  LineList& Body() { return body_; }
  const LineList& Body() const { return body_; }
  void SetBody(const LineList& lines) { body_ = lines; }
  // A body too large to hold, read while the message is written: when set,
  // its lines take the place of Body's. The message owns it.
  LineSource* BodySource() const { return bodySource_.get(); }
  // scan: what a pass over the source found, when its opener made one, so
  // that the sender need not read it once more before the headers.
  void SetBodySource(std::unique_ptr<LineSource> source,
                     std::optional<BodyScanResult> scan = std::nullopt) {
    bodySource_ = std::move(source);
    bodySourceScan_ = bodySource_ ? scan : std::nullopt;
  }
  // The scan given with the BodySource; none when it came without one.
  const std::optional<BodyScanResult>& BodySourceScan() const { return bodySourceScan_; }
  // An HTML alternative of the body, read while the message is written: with
  // one, a MIME message takes the nested layout of html_layout.h, and a
  // message without Body lines or BodySource sends the HTML alone. The
  // message owns it; scan as with SetBodySource.
  LineSource* HtmlSource() const { return htmlSource_.get(); }
  void SetHtmlSource(std::unique_ptr<LineSource> source,
                     std::optional<BodyScanResult> scan = std::nullopt) {
    htmlSource_ = std::move(source);
    htmlSourceScan_ = htmlSource_ ? scan : std::nullopt;
  }
  const std::optional<BodyScanResult>& HtmlSourceScan() const { return htmlSourceScan_; }
  MessageParts& Parts() { return parts_; }
  const MessageParts& Parts() const { return parts_; }

  // --- header lists ---
  // The message's own header lines; header generation starts from a copy.
  HeaderList& RawHeaders() { return rawHeaders_; }
  const HeaderList& RawHeaders() const { return rawHeaders_; }
  // The caller's header lines, appended after the generated ones.
  HeaderList& ExtraHeaders() { return extraHeaders_; }
  const HeaderList& ExtraHeaders() const { return extraHeaders_; }
  void SetExtraHeaders(const HeaderList& lines) { extraHeaders_.Assign(lines); }

  // --- header coding ---
  const InitializeIsoEvent& OnInitializeISO() const { return onInitializeIso_; }
  void SetOnInitializeISO(InitializeIsoEvent handler) { onInitializeIso_ = std::move(handler); }
  // Hands the header coding to the OnInitializeISO handler, when one is set.
  virtual void DoInitializeISO(HeaderTransfer& transfer, char& encoding,
                               std::string& charSet) const;

  // --- clearing ---
  // ClearHeaderFields, then ClearContent. Encoding, AttachmentEncoding,
  // NoEncode and the OnInitializeISO handler stay.
  virtual void Clear();
  // Empties addresses, texts, both header lists and content settings; the
  // date becomes "now" and the priority normal.
  void ClearHeaderFields();
  // Removes all parts, empties Body and drops the BodySource and HtmlSource.
  void ClearContent();

  // --- header generation ---
  // The complete header block, one physical line per entry; the message is
  // only read. A MIME message with parts is announced with its multipart
  // type, and CharSet becomes a parameter of the Content-Type; additions
  // come from the writer.
  // Uses the process locale's header coding and the local zone offset.
  // Throws MessageError for a UU message with text or related parts,
  // TimeZoneInfoError when the zone offset cannot be read, and
  // RandomSourceError when boundaries must be chosen and cannot.
  HeaderList BuildHeaders(const HeaderAdditions& additions = {}) const;
  // The same with a given header coding (before OnInitializeISO) and date rendering.
  HeaderList BuildHeaders(const HeaderCoding& defaults, const DateFormatter& formatDate,
                          const HeaderAdditions& additions = {}) const;

 private:
  EmailAddressList bccList_;
  LineList body_;
  std::unique_ptr<LineSource> bodySource_;
  std::optional<BodyScanResult> bodySourceScan_;
  std::unique_ptr<LineSource> htmlSource_;
  std::optional<BodyScanResult> htmlSourceScan_;
  std::string charSet_;
  EmailAddressList ccList_;
  std::string contentType_;
  std::string contentTransferEncoding_;
  std::string contentDisposition_;
  DateTime date_;
  HeaderList extraHeaders_;
  MessageEncoding encoding_ = MessageEncoding::meMIME;
  EmailAddressItem from_;
  HeaderList rawHeaders_;
  MessageParts parts_;
  std::vector<std::string> newsGroups_;
  bool noEncode_ = false;
  InitializeIsoEvent onInitializeIso_;
  std::string organization_;
  MessagePriority priority_ = MessagePriority::mpNormal;
  std::string subject_;
  EmailAddressItem receiptRecipient_;
  EmailAddressList recipients_;
  std::string references_;
  EmailAddressList replyTo_;
  EmailAddressItem sender_;
};

// The newsgroup names as one comma text: entries holding a control
// character, a blank, a double quote or a comma are double-quoted with inner
// quotes doubled; a single empty entry gives two double quotes.
std::string NewsGroupsCommaText(const std::vector<std::string>& groups);

}  // namespace quillo
