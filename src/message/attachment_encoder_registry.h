// The process-wide registry of attachment encoders by name ("MIME", "UUE",
// "XXE"). Each entry makes encoders of its class and prepares a message's
// Content-Type for a multipart message before its headers are generated.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/attachment_encoder.h"
#include "message/mime_boundaries.h"

namespace quillo {

// The part totals that decide a message's multipart layout.
struct PartCounts {
  std::size_t attachments = 0;
  // Attachments with a non-blank "Content-ID" extra header.
  std::size_t related = 0;
  std::size_t textParts = 0;
};

// Makes a new encoder of one class; stands for an AttachmentEncoder class.
using AttachmentEncoderFactory = std::unique_ptr<AttachmentEncoder> (*)();

template <class EncoderClass>
std::unique_ptr<AttachmentEncoder> CreateAttachmentEncoder() {
  return std::make_unique<EncoderClass>();
}

// A registry entry: the encoder class it makes, and its header preparation.
class AttachmentEncoderInfo {
 public:
  explicit AttachmentEncoderInfo(AttachmentEncoderFactory encoderClass)
      : attachmentEncoderClass_(encoderClass) {}
  virtual ~AttachmentEncoderInfo() = default;
  AttachmentEncoderInfo(const AttachmentEncoderInfo&) = delete;
  AttachmentEncoderInfo& operator=(const AttachmentEncoderInfo&) = delete;

  AttachmentEncoderFactory AttachmentEncoderClass() const { return attachmentEncoderClass_; }
  // A new encoder of this entry's class, owned by the caller.
  std::unique_ptr<AttachmentEncoder> CreateEncoder() const { return attachmentEncoderClass_(); }

  // The Content-Type a MIME message with these parts is announced with, under
  // the message's boundaries; empty (this class) keeps the message's own.
  virtual std::string PrepareHeaders(const PartCounts& counts,
                                     const MimeBoundaries& boundaries) const;

 private:
  AttachmentEncoderFactory attachmentEncoderClass_;
};

// "MIME": base64 encoders, and the multipart Content-Type for messages with parts.
class MimeEncoderInfo : public AttachmentEncoderInfo {
 public:
  MimeEncoderInfo() : AttachmentEncoderInfo(&CreateAttachmentEncoder<MimeAttachmentEncoder>) {}
  std::string PrepareHeaders(const PartCounts& counts,
                             const MimeBoundaries& boundaries) const override;
};

// "UUE".
class UUEncoderInfo : public AttachmentEncoderInfo {
 public:
  UUEncoderInfo() : AttachmentEncoderInfo(&CreateAttachmentEncoder<UUAttachmentEncoder>) {}
};

// "XXE".
class XXEncoderInfo : public AttachmentEncoderInfo {
 public:
  XXEncoderInfo() : AttachmentEncoderInfo(&CreateAttachmentEncoder<XXAttachmentEncoder>) {}
};

// The Content-Type values MimeEncoderInfo gives multipart messages.
std::string RelatedContentType(std::string_view boundary);
std::string MixedContentType(std::string_view boundary);
std::string AlternativeContentType(std::string_view boundary);

// Named entries in registration order; names compare ignoring letter case.
// Entries live as long as the registry, so references to them stay valid.
// Used from one thread only, like everything that sends a message.
class AttachmentEncoderRegistry {
 public:
  // The process's registry, created on first use holding "MIME", "UUE" and "XXE".
  static AttachmentEncoderRegistry& Instance();

  AttachmentEncoderRegistry() = default;
  AttachmentEncoderRegistry(const AttachmentEncoderRegistry&) = delete;
  AttachmentEncoderRegistry& operator=(const AttachmentEncoderRegistry&) = delete;

  // Appends an entry; a name already present is not checked for.
  void RegisterEncoder(std::string_view name, std::unique_ptr<AttachmentEncoderInfo> entry);
  // The entry of the first matching name. Throws EncoderNotFound
  // "Message encoder not found: NAME" when there is none.
  const AttachmentEncoderInfo& FindEncoder(std::string_view name) const;

 private:
  struct StandardEntries {};
  // Holds "MIME", "UUE" and "XXE".
  explicit AttachmentEncoderRegistry(StandardEntries);

  std::vector<std::pair<std::string, std::unique_ptr<AttachmentEncoderInfo>>> entries_;
};

// RegisterEncoder on the process's registry.
void RegisterEncoder(std::string_view name, std::unique_ptr<AttachmentEncoderInfo> entry);
// FindEncoder on the process's registry; throws EncoderNotFound for an unknown name.
const AttachmentEncoderInfo& FindEncoder(std::string_view name);

}  // namespace quillo
