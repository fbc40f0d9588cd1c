#include "message/attachment_encoder.h"

#include <algorithm>
#include <vector>

#include "coders/base64_encoder.h"
#include "coders/encoder_3to4.h"

namespace quillo {
namespace {

// Lines per read: large blocks keep a big file to a few reads instead of one
// small read per line.
constexpr std::size_t kLinesPerBlock = 1024;

// Reads the whole source from its start in blocks of whole lines and writes
// one line per piece of at most lineBytes bytes: the optional length
// character of the table, the 3-to-4 text, CR LF, with one write per line.
// Whether each line begins with its length character (UU-style blocks).
enum class LengthPrefix { kNone, kTableCharacter };

void WriteEncodedLines(Stream& source, Stream& destination, std::size_t lineBytes,
                       const Encoder3to4& lineEncoder, LengthPrefix prefix) {
  const bool lengthPrefix = prefix == LengthPrefix::kTableCharacter;
  source.SetPosition(0);
  int64_t remaining = source.Size() - source.Position();
  if (remaining <= 0) return;

  std::vector<char> block(lineBytes * kLinesPerBlock);
  std::vector<char> line((lengthPrefix ? 1 : 0) + Encoded3to4Length(lineBytes) + 2);
  const std::string_view table = lineEncoder.CodingTable();
  while (remaining > 0) {
    const std::size_t blockBytes =
        static_cast<std::size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(block.size())));
    source.ReadExactly(block.data(), blockBytes);
    remaining -= static_cast<int64_t>(blockBytes);
    for (std::size_t offset = 0; offset < blockBytes; offset += lineBytes) {
      const std::size_t n = std::min(lineBytes, blockBytes - offset);
      char* out = line.data();
      if (lengthPrefix) *out++ = table[n];
      Encode3to4(std::string_view(block.data() + offset, n), table, lineEncoder.FillChar(), out);
      out += Encoded3to4Length(n);
      *out++ = '\r';
      *out++ = '\n';
      destination.WriteAll(line.data(), static_cast<std::size_t>(out - line.data()));
    }
  }
}

}  // namespace

void AttachmentEncoder::EncodeFile(const std::string& path, Stream& destination) {
  FileStream file(path, FileStream::Mode::kRead);
  Encode(file, destination);
}

void MimeAttachmentEncoder::Encode(Stream& source, Stream& destination) {
  constexpr std::size_t kBytesPerLine = 57;  // 76 base64 characters
  const Base64Encoder base64;
  WriteEncodedLines(source, destination, kBytesPerLine, base64, LengthPrefix::kNone);
}

void UUAttachmentEncoderBase::Encode(Stream& source, Stream& destination) {
  constexpr std::size_t kBytesPerLine = 45;  // the length character "M", then 60
  source.SetPosition(0);
  destination.WriteAll("begin " + std::to_string(PermissionCode()) + " " + Filename() + "\r\n");
  const std::unique_ptr<UUEncoderBase> lineEncoder = lineEncoderClass_();
  WriteEncodedLines(source, destination, kBytesPerLine, *lineEncoder,
                    LengthPrefix::kTableCharacter);
  destination.WriteAll(std::string(1, lineEncoder->FillChar()) + "\r\nend\r\n");
}

}  // namespace quillo
