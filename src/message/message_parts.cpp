/*
 * Holds the behaviour of message parts: copying between parts, taking an attachment's name from
 * its path, and encoding it through the collection's encoder. It also holds the collection's
 * encoder choice and the part counts that the multipart writer uses to pick a layout.
 */
#include "message/message_parts.h"

#include "util/errors.h"

namespace quillo {

void MessagePart::AssignPart(const MessagePart& source) {
  // Goes through the setters, so an empty value in source removes the header here instead of
  // leaving an empty field.
  SetContentTransfer(source.ContentTransfer());
  SetContentType(source.ContentType());
  extraHeaders_.Assign(source.extraHeaders_);
}

void TextPart::Assign(const TextPart& source) {
  AssignPart(source);
  body_ = source.body_;
}

std::string_view FileNameOfPath(std::string_view path) {
  // On POSIX a backslash or a colon is part of a name ("report: final.pdf").
  const std::size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

Attachment::Attachment(MessageParts& collection, std::string_view path)
    : MessagePart(collection), attachmentFileName_(FileNameOfPath(path)) {
  storedPath_ = path;
}

void Attachment::Assign(const Attachment& source) {
  AssignPart(source);
  SetContentDisposition(source.ContentDisposition());
  attachmentFileName_ = source.attachmentFileName_;
}

void Attachment::EncodeAttachment(Stream& destination) const {
  // A new encoder is made for every call, so no encoder state carries from one attachment or one
  // call to the next.
  const std::unique_ptr<AttachmentEncoder> encoder = Collection().EncoderInfo().CreateEncoder();
  encoder->SetFilename(attachmentFileName_);
  // A Source wins over StoredPath. Its read errors pass out as they are; only read errors from the
  // file are turned into AttachmentReadError.
  if (source_) {
    encoder->Encode(*source_, destination);
    return;
  }
  try {
    encoder->EncodeFile(StoredPath(), destination);
  } catch (const StreamReadError&) {
    // The stream does not know its file; the reader of the reason needs it.
    throw AttachmentReadError(StoredPath());
  }
}

MessageParts::MessageParts() {
  SetAttachmentEncoding("MIME");
}

MessageParts::~MessageParts() = default;

void MessageParts::SetAttachmentEncoding(std::string_view name) {
  // The lookup comes first, so an unknown name throws before either field changes.
  const AttachmentEncoderInfo& entry = FindEncoder(name);
  encoderInfo_ = &entry;
  attachmentEncoding_ = name;
}

void MessageParts::Delete(std::size_t index) {
  // index must be below Count.
  parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(index));
}

PartCounts MessageParts::CountParts() const {
  PartCounts counts;
  for (const auto& part : parts_) {
    if (dynamic_cast<const TextPart*>(part.get()) != nullptr) {
      ++counts.textParts;
    } else if (dynamic_cast<const Attachment*>(part.get()) != nullptr) {
      // A Content-ID in the extra headers counts the attachment both as related and as an
      // attachment. For example, two text parts and one such attachment give textParts 2,
      // attachments 1, related 1. Parts of other classes count in no total.
      if (!part->ExtraHeaders().GetHeader("Content-ID").empty()) ++counts.related;
      ++counts.attachments;
    }
  }
  return counts;
}

}  // namespace quillo
