#include "message/attachment_encoder_registry.h"

#include "message/message.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {

void AttachmentEncoderInfo::PrepareHeaders(Message&) const {}

void MimeEncoderInfo::PrepareHeaders(Message& message) const {
  const MessageParts& parts = message.Parts();
  if (parts.RelatedTotal() > 0) {
    message.SetContentType(kRelatedContentType);
  } else if (parts.AttachmentTotal() > 0) {
    message.SetContentType(kMixedContentType);
  } else if (parts.TextPartTotal() > 0) {
    message.SetContentType(kAlternativeContentType);
  }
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
  throw MailError(std::string(msg::kEncoderNotFound) + ": " + std::string(name));
}

void RegisterEncoder(std::string_view name, std::unique_ptr<AttachmentEncoderInfo> entry) {
  AttachmentEncoderRegistry::Instance().RegisterEncoder(name, std::move(entry));
}

const AttachmentEncoderInfo& FindEncoder(std::string_view name) {
  return AttachmentEncoderRegistry::Instance().FindEncoder(name);
}

}  // namespace quillo
