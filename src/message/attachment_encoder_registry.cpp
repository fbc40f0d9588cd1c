#include "message/attachment_encoder_registry.h"

#include "util/errors.h"
#include "util/strings.h"

namespace quillo {

std::string AttachmentEncoderInfo::PrepareHeaders(const PartCounts&) const {
  return {};
}

std::string MimeEncoderInfo::PrepareHeaders(const PartCounts& counts) const {
  if (counts.related > 0) return std::string(kRelatedContentType);
  if (counts.attachments > 0) return std::string(kMixedContentType);
  if (counts.textParts > 0) return std::string(kAlternativeContentType);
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
  entries_.emplace_back(std::string(name), std::move(entry));
}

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
