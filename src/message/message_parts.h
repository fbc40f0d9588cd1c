// The MIME parts of a message: text alternatives and attachments, kept in
// order by the message's parts collection, which also names the attachment
// encoder and counts the parts that decide the multipart layout.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/attachment_encoder_registry.h"
#include "message/header_list.h"
#include "util/line_list.h"
#include "util/stream.h"

namespace quillo {

class MessageParts;

// The base of all parts. It cannot be created on its own (its constructor is
// protected); parts are created by their collection, which owns them.
class MessagePart {
 public:
  virtual ~MessagePart() = default;
  MessagePart(const MessagePart&) = delete;
  MessagePart& operator=(const MessagePart&) = delete;

  // Header lines written after the part's own headers.
  HeaderList& ExtraHeaders() { return extraHeaders_; }
  const HeaderList& ExtraHeaders() const { return extraHeaders_; }
  void SetExtraHeaders(const HeaderList& lines) { extraHeaders_.Assign(lines); }
  // The part's own headers, where ContentType and ContentTransfer live.
  HeaderList& PartHeaders() { return partHeaders_; }
  const HeaderList& PartHeaders() const { return partHeaders_; }

  // "Content-Type" in PartHeaders; an empty value removes the header.
  std::string ContentType() const { return partHeaders_.GetHeader("Content-Type"); }
  void SetContentType(std::string_view value) { partHeaders_.SetHeader("Content-Type", value); }
  // "Content-Transfer-Encoding" in PartHeaders; an empty value removes it.
  std::string ContentTransfer() const {
    return partHeaders_.GetHeader("Content-Transfer-Encoding");
  }
  void SetContentTransfer(std::string_view value) {
    partHeaders_.SetHeader("Content-Transfer-Encoding", value);
  }

  // The path of the file an attachment sends; empty for other parts.
  const std::string& StoredPath() const { return storedPath_; }
  // The collection that holds the part.
  MessageParts& Collection() const { return collection_; }

 protected:
  explicit MessagePart(MessageParts& collection) : collection_(collection) {}
  // Copies ContentTransfer, ContentType and the ExtraHeaders lines.
  void AssignPart(const MessagePart& source);

  std::string storedPath_;

 private:
  MessageParts& collection_;
  HeaderList extraHeaders_;
  HeaderList partHeaders_;
};

// One text alternative.
class TextPart : public MessagePart {
 public:
  LineList& Body() { return body_; }
  const LineList& Body() const { return body_; }
  void SetBody(const LineList& lines) { body_ = lines; }

  // Copies the part headers, ExtraHeaders and Body of another text part.
  void Assign(const TextPart& source);

 protected:
  friend class MessageParts;
  explicit TextPart(MessageParts& collection) : MessagePart(collection) {}
  TextPart(MessageParts& collection, const LineList& lines)
      : MessagePart(collection), body_(lines) {}

 private:
  LineList body_;
};

// A file sent as an attachment.
class Attachment : public MessagePart {
 public:
  // The name the attachment is announced under.
  const std::string& AttachmentFileName() const { return attachmentFileName_; }
  void SetAttachmentFileName(std::string_view name) { attachmentFileName_ = name; }
  // "Content-Disposition" in PartHeaders; an empty value removes it.
  std::string ContentDisposition() const { return PartHeaders().GetHeader("Content-Disposition"); }
  void SetContentDisposition(std::string_view value) {
    PartHeaders().SetHeader("Content-Disposition", value);
  }

  // Copies the part headers, ExtraHeaders and AttachmentFileName of another
  // attachment; StoredPath and Source stay.
  void Assign(const Attachment& source);

  // The attachment's bytes, opened by the caller: when set, they are what
  // EncodeAttachment reads (from the start, each time), and StoredPath is
  // not opened. The part owns it.
  Stream* Source() const { return source_.get(); }
  void SetSource(std::unique_ptr<Stream> source) { source_ = std::move(source); }

  // Writes the Source, else the file at StoredPath, through a new encoder of
  // the collection's EncoderInfo, named AttachmentFileName. Throws
  // FileOpenError when the file cannot be opened; stream failures pass through.
  void EncodeAttachment(Stream& destination) const;

 protected:
  friend class MessageParts;
  // Stores path and takes the name after its last slash.
  Attachment(MessageParts& collection, std::string_view path);

 private:
  std::string attachmentFileName_;
  std::unique_ptr<Stream> source_;
};

// The last component of a path: the text after its last slash, the whole
// path when it has none.
std::string_view FileNameOfPath(std::string_view path);

// The ordered parts of one message.
class MessageParts {
 public:
  // An empty collection with the "MIME" encoder.
  MessageParts();
  MessageParts(const MessageParts&) = delete;
  MessageParts& operator=(const MessageParts&) = delete;
  ~MessageParts();

  // The registry name of the attachment encoder; "MIME" at first.
  const std::string& AttachmentEncoding() const { return attachmentEncoding_; }
  // Looks the name up first; throws MailError for an unknown name and then
  // keeps both AttachmentEncoding and EncoderInfo.
  void SetAttachmentEncoding(std::string_view name);
  // The registry entry of AttachmentEncoding.
  const AttachmentEncoderInfo& EncoderInfo() const { return *encoderInfo_; }

  // Appends a new part of class Part, made with the collection and args.
  template <class Part, class... Args>
  Part& Add(Args&&... args) {
    std::unique_ptr<Part> part(new Part(*this, std::forward<Args>(args)...));
    Part& added = *part;
    parts_.push_back(std::move(part));
    return added;
  }
  TextPart& AddTextPart() { return Add<TextPart>(); }
  TextPart& AddTextPart(const LineList& lines) { return Add<TextPart>(lines); }
  Attachment& AddAttachment(std::string_view path) { return Add<Attachment>(path); }

  std::size_t Count() const { return parts_.size(); }
  // The part at a position, 0 first; throws std::out_of_range.
  MessagePart& Items(std::size_t index) { return *parts_.at(index); }
  const MessagePart& Items(std::size_t index) const { return *parts_.at(index); }
  void Delete(std::size_t index);
  void Clear() { parts_.clear(); }

  // The totals that decide the multipart layout.
  PartCounts CountParts() const;

 private:
  std::vector<std::unique_ptr<MessagePart>> parts_;
  std::string attachmentEncoding_;
  const AttachmentEncoderInfo* encoderInfo_ = nullptr;
};

}  // namespace quillo
