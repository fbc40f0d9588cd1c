// Header generation: the fixed order of the generated headers and where each
// value comes from.
#include "message/message.h"
#include "util/errors.h"

namespace quillo {
namespace {

// True for any byte at or below 32 (control characters and space), a double quote or a comma,
// since each would split or confuse the comma-separated Newsgroups list; bytes above 127 pass,
// because they are compared as unsigned.
bool NeedsQuotes(std::string_view entry) {
  for (char c : entry) {
    if (static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',') return true;
  }
  return false;
}

// The enumerator's value plus one, so the first enumerator gives "1".
std::string PriorityText(MessagePriority priority) {
  return std::to_string(static_cast<int>(priority) + 1);
}

// Adds the charset parameter to a Content-Type value, on a continuation line
// of its own; a value that already carries it is left alone.
void AppendCharSetParameter(std::string& contentType, std::string_view charSet) {
  const std::string parameter = "charset=\"" + std::string(charSet) + "\"";
  const std::string continued = ";\r\n\t" + parameter;
  // An empty type takes the bare parameter, with no leading ";".
  if (contentType.empty()) {
    contentType = parameter;
  } else if (contentType != parameter && !contentType.ends_with(continued)) {
    contentType += continued;
  }
}

}  // namespace

// A single empty group becomes a quoted empty string; an empty list gives "". Other empty entries
// pass unquoted, so {"a", "", "b"} gives "a,,b".
std::string NewsGroupsCommaText(const std::vector<std::string>& groups) {
  if (groups.size() == 1 && groups[0].empty()) return "\"\"";
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += ',';
    if (!NeedsQuotes(groups[i])) {
      text += groups[i];
      continue;
    }
    // Inner quotes are doubled: a"b becomes "a""b".
    text += '"';
    for (char c : groups[i]) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

HeaderList Message::BuildHeaders(const HeaderAdditions& additions) const {
  // The locale's header coding and the Internet date format.
  return BuildHeaders(
      ChooseHeaderDefaults(), [](const DateTime& value) { return FormatInternetDate(value); },
      additions);
}

HeaderList Message::BuildHeaders(const HeaderCoding& defaults, const DateFormatter& formatDate,
                                 const HeaderAdditions& additions) const {
  const PartCounts counts = parts_.CountParts();
  const bool mime = encoding_ == MessageEncoding::meMIME;
  // Related and text parts need MIME, so this throws before any header is built.
  if (!mime && (counts.related > 0 || counts.textParts > 0)) {
    throw MessageError(msg::kInvalidUuEncoding);
  }
  std::string contentType;
  if (mime) {
    MimeBoundaries chosen;
    // Random boundaries are drawn only when the caller gave none, there are parts, and no layout
    // type overrides them.
    if (additions.boundaries == nullptr && parts_.Count() > 0 &&
        additions.layoutContentType.empty()) {
      chosen = ChooseMessageBoundaries(*this, SystemRandomBytes);
    }
    // Precedence: the layout type, then the encoder's multipart type, then the message's own, then
    // the body's.
    contentType =
        !additions.layoutContentType.empty()
            ? std::string(additions.layoutContentType)
            : parts_.EncoderInfo().PrepareHeaders(
                  counts, additions.boundaries != nullptr ? *additions.boundaries : chosen);
    if (contentType.empty()) contentType = contentType_;
    if (contentType.empty()) contentType = additions.bodyContentType;
    if (!charSet_.empty()) AppendCharSetParameter(contentType, charSet_);
  }

  HeaderCoding coding = defaults;
  // Works on a copy, so defaults stays as the caller passed it.
  DoInitializeISO(coding.transferHeader, coding.headerEncoding, coding.headerCharSet);

  HeaderList headers;
  // The raw headers come first; the generated ones follow in this fixed order.
  headers.Assign(rawHeaders_);
  headers.SetHeader("From", EncodeMailbox(from_, coding));
  headers.SetHeader("Subject", EncodeHeaderValue(subject_, "", coding));
  headers.SetHeader("To", EncodeMailboxList(recipients_, coding));
  headers.SetHeader("Cc", EncodeMailboxList(ccList_, coding));
  headers.SetHeader("Newsgroups", NewsGroupsCommaText(newsGroups_));
  if (mime) {
    headers.SetHeader("Content-Type", contentType);
    // MIME-Version appears only when there are parts or the additions declare a body encoding or
    // layout.
    if (parts_.Count() > 0 || !additions.bodyTransferEncoding.empty() ||
        !additions.layoutContentType.empty()) {
      headers.SetHeader("MIME-Version", "1.0");
    }
    headers.SetHeader("Content-Transfer-Encoding", additions.bodyTransferEncoding.empty()
                                                       ? std::string_view(contentTransferEncoding_)
                                                       : additions.bodyTransferEncoding);
  }
  headers.SetHeader("Sender", sender_.Text());
  headers.SetHeader("Reply-To", EncodeMailboxList(replyTo_, coding));
  headers.SetHeader("Organization", EncodeHeaderValue(organization_, "", coding));
  headers.SetHeader("Disposition-Notification-To", EncodeMailbox(receiptRecipient_, coding));
  headers.SetHeader("References", references_);
  headers.SetHeader("Date", formatDate(UseNowForDate() ? DateTime::Now() : date_));
  headers.SetHeader("X-Priority", PriorityText(priority_));
  headers.SetHeader("X-Library", kLibraryIdentification);
  if (additions.mailer) {
    HeaderList extra;
    // The X-Mailer goes into a copy, since the method is const.
    extra.Assign(extraHeaders_);
    extra.SetHeader("X-Mailer", *additions.mailer);
    headers.AddLines(extra);
  } else {
    headers.AddLines(extraHeaders_);
  }
  return headers;
}

}  // namespace quillo
