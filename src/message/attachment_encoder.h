// Attachment encoders: the bytes of a file turned into the text lines that
// carry it in a message, as base64 lines (MIME) or as a UU-style block (UUE, XXE).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "coders/uu_encoder.h"
#include "util/stream.h"

namespace quillo {

// Writes the encoded lines of a source stream to a destination stream. Plain
// objects: one is made per attachment, given the file name, run and dropped.
class AttachmentEncoder {
 public:
  static constexpr int32_t kDefaultPermissionCode = 660;

  virtual ~AttachmentEncoder() = default;
  AttachmentEncoder() = default;
  AttachmentEncoder(const AttachmentEncoder&) = delete;
  AttachmentEncoder& operator=(const AttachmentEncoder&) = delete;

  // The name written into a UU-style "begin" line.
  const std::string& Filename() const { return filename_; }
  void SetFilename(std::string_view filename) { filename_ = filename; }
  // The number written into a UU-style "begin" line.
  int32_t PermissionCode() const { return permissionCode_; }
  void SetPermissionCode(int32_t code) { permissionCode_ = code; }

  // Reads the whole source from its start and writes the encoded lines, each
  // ended by CR LF. Read and write failures (StreamError, the destination's
  // own errors) pass through; lines already written stay written.
  virtual void Encode(Stream& source, Stream& destination) = 0;

  // Encode over the file at path. Throws FileOpenError, before writing
  // anything, when the file cannot be opened.
  void EncodeFile(const std::string& path, Stream& destination);

 private:
  std::string filename_;
  int32_t permissionCode_ = kDefaultPermissionCode;
};

// Base64 lines of 76 characters (57 bytes each); an empty source gives no line.
class MimeAttachmentEncoder : public AttachmentEncoder {
 public:
  void Encode(Stream& source, Stream& destination) override;
};

// Makes the line encoder of a UU-style block; stands for a UUEncoderBase class.
using UULineEncoderFactory = std::unique_ptr<UUEncoderBase> (*)();

template <class LineEncoder>
std::unique_ptr<UUEncoderBase> CreateUULineEncoder() {
  return std::make_unique<LineEncoder>();
}

// "begin PERMISSION FILENAME", lines of 45 bytes led by their length
// character, a line holding only the fill character, and "end".
class UUAttachmentEncoderBase : public AttachmentEncoder {
 public:
  void Encode(Stream& source, Stream& destination) override;
  UULineEncoderFactory LineEncoderClass() const { return lineEncoderClass_; }

 protected:
  explicit UUAttachmentEncoderBase(UULineEncoderFactory lineEncoderClass)
      : lineEncoderClass_(lineEncoderClass) {}

 private:
  UULineEncoderFactory lineEncoderClass_;
};

class UUAttachmentEncoder : public UUAttachmentEncoderBase {
 public:
  UUAttachmentEncoder() : UUAttachmentEncoderBase(&CreateUULineEncoder<UUEncoder>) {}
};

class XXAttachmentEncoder : public UUAttachmentEncoderBase {
 public:
  XXAttachmentEncoder() : UUAttachmentEncoderBase(&CreateUULineEncoder<XXEncoder>) {}
};

}  // namespace quillo
