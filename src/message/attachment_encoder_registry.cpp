/*
 * Builds the Content-Type header values for multipart messages and keeps a process-wide registry
 * of attachment encoder descriptions. Encoders are looked up by name, ignoring letter case. The
 * registry is created on first use with the MIME, UUE and XXE entries. The free functions forward
 * to that single instance.
 */
#include "message/attachment_encoder_registry.h"

#include "util/errors.h"
#include "util/strings.h"

namespace quillo {

std::string RelatedContentType(std::string_view boundary) {
  return "multipart/related; type=\"multipart/alternative\"; boundary=\"" + std::string(boundary) +
         "\"";
}

std::string MixedContentType(std::string_view boundary) {
  return "multipart/mixed; boundary=\"" + std::string(boundary) + "\"";
}

std::string AlternativeContentType(std::string_view boundary) {
  return "multipart/alternative; boundary=\"" + std::string(boundary) + "\"";
}

// The base description contributes no header; an empty string means none.
std::string AttachmentEncoderInfo::PrepareHeaders(const PartCounts&, const MimeBoundaries&) const {
  return {};
}

// Related parts take precedence over attachments, and attachments over text: with related=1 and
// attachments=2, the related type is chosen.
std::string MimeEncoderInfo::PrepareHeaders(const PartCounts& counts,
                                            const MimeBoundaries& boundaries) const {
  if (counts.related > 0) return RelatedContentType(boundaries.related);
  if (counts.attachments > 0) return MixedContentType(boundaries.mixed);
  // A message of text parts only has them under its outer boundary.
  if (counts.textParts > 0) return AlternativeContentType(boundaries.mixed);
  return {};
}

AttachmentEncoderRegistry::AttachmentEncoderRegistry(StandardEntries) {
  RegisterEncoder("MIME", std::make_unique<MimeEncoderInfo>());
  RegisterEncoder("UUE", std::make_unique<UUEncoderInfo>());
  RegisterEncoder("XXE", std::make_unique<XXEncoderInfo>());
}

AttachmentEncoderRegistry& AttachmentEncoderRegistry::Instance() {
  // Made on first use rather than by a static constructor at start-up.
  static AttachmentEncoderRegistry registry{StandardEntries{}};
  return registry;
}

void AttachmentEncoderRegistry::RegisterEncoder(std::string_view name,
                                                std::unique_ptr<AttachmentEncoderInfo> entry) {
  // Appends without checking for a duplicate name. FindEncoder returns the earlier entry, so a
  // later one with the same name is never found.
  entries_.emplace_back(std::string(name), std::move(entry));
}

// A linear search in registration order. An unknown name throws EncoderNotFound, with the
// requested name appended to the message.
const AttachmentEncoderInfo& AttachmentEncoderRegistry::FindEncoder(std::string_view name) const {
  for (const auto& [entryName, entry] : entries_) {
    if (EqualsNoCase(entryName, name)) return *entry;
  }
  throw EncoderNotFound(std::string(msg::kEncoderNotFound) + ": " + std::string(name));
}

void RegisterEncoder(std::string_view name, std::unique_ptr<AttachmentEncoderInfo> entry) {
  AttachmentEncoderRegistry::Instance().RegisterEncoder(name, std::move(entry));
}

const AttachmentEncoderInfo& FindEncoder(std::string_view name) {
  return AttachmentEncoderRegistry::Instance().FindEncoder(name);
}

}  // namespace quillo
