#include "app/compose.h"

#include <memory>
#include <vector>

#include "app/app_errors.h"
#include "app/attachment_file.h"
#include "app/body_file.h"
#include "app/command_line.h"
#include "app/html_file.h"
#include "message/body_plan.h"
#include "message/header_encoding.h"
#include "message/header_list.h"
#include "message/message_id.h"
#include "util/stream.h"

namespace quillo {
namespace {

void AddMailboxes(EmailAddressList& list, const std::vector<Mailbox>& mailboxes) {
  for (const Mailbox& mailbox : mailboxes) {
    EmailAddressItem& item = list.Add();
    item.SetName(mailbox.displayName);
    item.SetAddress(mailbox.address);
  }
}

// A value with every line break a blank and every fold undone: folding is
// done again once the value is encoded.
std::string UnfoldedValue(std::string_view value) {
  std::string text;
  // NeutralizeLineBreaks leaves CR and LF only as CR LF pairs before a blank.
  for (char c : NeutralizeLineBreaks(value)) {
    if (c != '\r' && c != '\n') text += c;
  }
  return text;
}

}  // namespace

std::vector<std::string> ComposeMessage(Message& message, const SendRequest& request,
                                        int standardInput, const MimeTypes& types) {
  // Header generation writes its own X-Library value over this line where it
  // stands, so the header block keeps the order it has always had.
  message.RawHeaders().SetHeader("X-Library", kIdentification);
  message.From().SetName(request.sender.displayName);
  message.From().SetAddress(request.sender.address);
  message.Sender().SetAddress(request.sender.address);
  if (request.replyTo.empty()) {
    message.ReplyTo().Add().SetAddress(request.sender.address);
  } else {
    AddMailboxes(message.ReplyTo(), request.replyTo);
  }
  AddMailboxes(message.Recipients(), request.to);
  AddMailboxes(message.CCList(), request.cc);
  AddMailboxes(message.BccList(), request.bcc);
  message.SetSubject(request.subject);
  // --header cannot name Message-ID, so this is the message's only one.
  message.ExtraHeaders().Add("Message-ID: " +
                             MakeMessageId(ChooseMessageIdDomain(request.sender.address)));
  // Extra header values are encoded as the subject is: non-ASCII text, and a
  // word too long for a line, become encoded words, so every line folds
  // within 998 octets.
  HeaderCoding coding = ChooseHeaderDefaults();
  message.DoInitializeISO(coding.transferHeader, coding.headerEncoding, coding.headerCharSet);
  for (const HeaderField& field : request.headers) {
    HeaderList& extra = message.ExtraHeaders();
    extra.Add("");
    extra.PutFolded(field.name + ": " + EncodeHeaderValue(UnfoldedValue(field.value), "", coding),
                    extra.Count() - 1);
  }
  // Opened now, so that a missing or unreadable attachment fails before
  // connecting; the writer reads these very descriptors.
  std::vector<std::unique_ptr<Stream>> files;
  for (const AttachmentSpec& spec : request.attachments) {
    files.push_back(OpenAttachmentFile(spec.path));
  }
  std::vector<std::unique_ptr<Stream>> inlineFiles;
  for (const InlineSpec& spec : request.inlines) {
    inlineFiles.push_back(OpenAttachmentFile(spec.path));
  }
  // One pass now tells how the body must travel before any header is written;
  // standard input had it while it was kept.
  std::optional<BodyScanResult> scan;
  std::unique_ptr<LineSource> body =
      OpenBodyInput(request.bodyFile, standardInput, kBodyFileBlockSize, request.replyLimit, &scan);
  if (!scan) scan = ScanLineSource(*body);
  std::vector<std::string> warnings;
  if (!request.htmlFile.empty()) {
    HtmlInput html = OpenHtmlFile(request.htmlFile, request.replyLimit);
    warnings = CheckInlineReferences(html.references, request.inlines);
    message.SetHtmlSource(std::move(html.source), html.scan);
  }
  // An empty body beside the HTML: the HTML goes alone.
  if (request.htmlFile.empty() || scan->wireSize > 0) message.SetBodySource(std::move(body), *scan);
  for (std::size_t i = 0; i < inlineFiles.size(); ++i) {
    const InlineSpec& spec = request.inlines[i];
    Attachment& part = message.Parts().AddAttachment(spec.path);
    part.SetContentType(types.TypeOf(spec.path));
    part.SetContentDisposition("inline");
    part.ExtraHeaders().Add("Content-ID: <" + spec.contentId + ">");
    part.SetSource(std::move(inlineFiles[i]));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const AttachmentSpec& spec = request.attachments[i];
    Attachment& attachment = message.Parts().AddAttachment(spec.path);
    if (spec.name) attachment.SetAttachmentFileName(*spec.name);
    attachment.SetContentType(spec.type ? *spec.type : types.TypeOf(spec.path));
    attachment.SetSource(std::move(files[i]));
  }
  return warnings;
}

}  // namespace quillo
