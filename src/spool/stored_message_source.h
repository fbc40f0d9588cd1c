// A queued message as the session sends it: the stored bytes, unchanged.
#pragma once

#include <cstdint>
#include <optional>

#include "smtp/message_source.h"
#include "util/descriptor.h"

namespace quillo {

// size bytes of a file from offset, read anew by each Write (an attempt
// that failed may be followed by another). body: the BODY the bytes need,
// as the entry recorded it.
class StoredMessageSource : public MessageSource {
 public:
  StoredMessageSource(Descriptor fd, uint64_t offset, uint64_t size, std::optional<MailBody> body)
      : fd_(std::move(fd)), offset_(offset), size_(size), body_(body) {}

  // The recorded need, whatever the server takes: bytes cannot be encoded
  // again, and a server without 8BITMIME refuses BODY=8BITMIME itself.
  std::optional<MailBody> Prepare(bool) override { return body_; }
  uint64_t SizeEstimate() override { return size_; }
  // Throws StreamReadError when the file ends early or its read fails.
  void Write(DotStuffingWriter& out) override;

 private:
  Descriptor fd_;
  uint64_t offset_;
  uint64_t size_;
  std::optional<MailBody> body_;
};

}  // namespace quillo
