// The message writer on messages built from arbitrary bytes: header values,
// raw and extra header lines, body lines (or a body source's blocks), text
// parts with their lines and headers, and an attachment with an arbitrary
// name, in every layout, into a sink in blocks of a chosen size. The data
// phase runs as the SMTP client runs it: WriteMessage, then the end-of-data
// line ".". Properties: the bytes written hold no bare CR or LF, and CR LF "."
// CR LF (or "." CR LF at the very start) appears only as their end; a body
// source's blocks go out as the same body held as lines.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "message/message.h"
#include "message/message_client.h"
#include "util/byte_sink.h"
#include "util/errors.h"
#include "util/line_list.h"

namespace quillo::fuzz {
namespace {

constexpr std::string_view kEndOfData = ".\r\n";

// One attachment file for the whole run, with dots and line breaks of its own.
class AttachmentFile {
 public:
  AttachmentFile()
      : path_(std::filesystem::temp_directory_path() /
              ("quillo_fuzz_attachment_" + std::to_string(::getpid()))) {
    using namespace std::string_view_literals;
    constexpr std::string_view kContent = ".\r\n.\n\r.\r\nbegin 644 x\r\n\0\xff end\r\n"sv;
    std::ofstream(path_, std::ios::binary) << kContent;
  }
  ~AttachmentFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  AttachmentFile(const AttachmentFile&) = delete;
  AttachmentFile& operator=(const AttachmentFile&) = delete;
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

const AttachmentFile& SharedAttachmentFile() {
  static const AttachmentFile file;
  return file;
}

// A body text handed out in blocks of chosen sizes, cut anywhere but between
// the CR and the LF of one line end: the blocks of a LineSource (whole lines,
// or pieces of a long line) are among them.
class BlockSource : public LineSource {
 public:
  BlockSource(std::string text, std::vector<std::size_t> sizes)
      : text_(std::move(text)), sizes_(std::move(sizes)) {
    if (text_.empty() || text_.find_last_of("\r\n") != text_.size() - 1) text_ += '\n';
  }

  void Rewind() override {
    at_ = 0;
    turn_ = 0;
  }

  std::string_view NextBlock() override {
    if (at_ >= text_.size()) return {};
    const std::size_t size = sizes_[turn_++ % sizes_.size()];
    std::size_t end = std::min(at_ + size, text_.size());
    if (end < text_.size() && text_[end - 1] == '\r' && text_[end] == '\n') ++end;
    const std::string_view block = std::string_view(text_).substr(at_, end - at_);
    at_ = end;
    return block;
  }

  // The whole text, every line ended.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::size_t> sizes_;
  std::size_t at_ = 0;
  std::size_t turn_ = 0;
};

LineList LinesFrom(FuzzedDataProvider& data, int most) {
  LineList lines;
  const int count = data.ConsumeIntegralInRange(0, most);
  for (int i = 0; i < count; ++i) lines.Add(data.ConsumeRandomLengthString(120));
  return lines;
}

void FillMessage(FuzzedDataProvider& data, Message& message) {
  message.SetEncoding(data.ConsumeBool() ? MessageEncoding::meUU : MessageEncoding::meMIME);
  message.SetNoEncode(data.ConsumeIntegralInRange(0, 7) == 0);
  message.SetSubject(data.ConsumeRandomLengthString(120));
  message.SetOrganization(data.ConsumeRandomLengthString(60));
  message.From().SetName(data.ConsumeRandomLengthString(60));
  message.From().SetAddress(data.ConsumeRandomLengthString(60));
  for (int i = data.ConsumeIntegralInRange(0, 2); i > 0; --i) {
    EmailAddressItem& item = message.Recipients().Add();
    item.SetName(data.ConsumeRandomLengthString(60));
    item.SetAddress(data.ConsumeRandomLengthString(60));
  }
  for (int i = data.ConsumeIntegralInRange(0, 2); i > 0; --i) {
    message.RawHeaders().Add(data.ConsumeRandomLengthString(80));
  }
  message.ExtraHeaders().SetHeader("X-Extra", data.ConsumeRandomLengthString(120));
  if (data.ConsumeBool()) message.SetCharSet(data.ConsumeRandomLengthString(20));
  message.SetBody(LinesFrom(data, 5));
  if (data.ConsumeIntegralInRange(0, 2) == 0) {
    std::vector<std::size_t> sizes(data.ConsumeIntegralInRange<std::size_t>(1, 3));
    for (std::size_t& size : sizes) size = data.ConsumeIntegralInRange<std::size_t>(1, 64);
    message.SetBodySource(
        std::make_unique<BlockSource>(data.ConsumeRandomLengthString(400), std::move(sizes)));
  }

  for (int i = data.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    TextPart& part = message.Parts().AddTextPart(LinesFrom(data, 3));
    switch (data.ConsumeIntegralInRange(0, 3)) {
      case 0:
        break;  // the writer's defaults
      case 1:
        part.SetContentTransfer("7bit");
        break;
      case 2:
        part.SetContentTransfer("quoted-printable");
        break;
      default:
        part.SetContentTransfer(data.ConsumeRandomLengthString(30));
        break;
    }
    if (data.ConsumeBool()) part.SetContentType(data.ConsumeRandomLengthString(40));
    if (data.ConsumeBool()) part.ExtraHeaders().Add(data.ConsumeRandomLengthString(60));
  }
  if (data.ConsumeBool()) {
    Attachment& attachment = message.Parts().AddAttachment(SharedAttachmentFile().Path());
    attachment.SetAttachmentFileName(data.ConsumeRandomLengthString(60));
    if (data.ConsumeBool()) attachment.ExtraHeaders().Add(data.ConsumeRandomLengthString(60));
  }
}

// Checks what went out after DATA; complete is false when writing failed
// part-way, and then only what was sent so far is checked.
void CheckDataPhase(std::string_view sent, bool complete) {
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\r') {
      Check(i + 1 < sent.size() && sent[i + 1] == '\n', "no bare CR after DATA", sent.substr(i));
    } else if (sent[i] == '\n') {
      Check(i > 0 && sent[i - 1] == '\r', "no bare LF after DATA", sent.substr(i));
    }
  }
  // The data starts at the beginning of a line, as if after a CR LF.
  const std::string data = "\r\n" + std::string(sent);
  const std::size_t end = data.find("\r\n.\r\n");
  if (complete) {
    Check(end == data.size() - 5, "the end of data appears only at the end", sent);
  } else {
    Check(end == std::string::npos, "no end of data in a failed message", sent);
  }
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  FuzzedDataProvider data(bytes, size);

  StringSink sink;
  const std::size_t blockSize =
      data.ConsumeBool() ? data.ConsumeIntegralInRange(1, 64) : MessageClient::kDefaultBlockSize;
  const HeaderTransfer transfer =
      data.ConsumeBool() ? HeaderTransfer::iso2022jp : HeaderTransfer::bit8;
  // One seed for both writes below, so that both choose the same boundaries.
  const RandomSource random = [rng = std::mt19937(7)](unsigned char* out,
                                                      std::size_t count) mutable {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(rng());
  };
  MessageClient client(sink, blockSize);
  client.SetBodyTransfer(transfer);
  client.SetRandomSource(random);
  const WriteScope scope =
      data.ConsumeIntegralInRange(0, 7) == 0 ? WriteScope::kHeadersOnly : WriteScope::kWholeMessage;

  Message message;
  FillMessage(data, message);
  // The same date for both writes below.
  message.SetDate(DateTime::FromCivil(2024, 6, 1, 12));
  bool complete = true;
  try {
    // The message and the end-of-data line, as one data phase.
    client.WriteMessage(message, scope);
    client.Finish(kEndOfData);
  } catch (const MailError&) {
    // A UU message with text parts has no header block; nothing was written.
    complete = false;
  }
  CheckDataPhase(sink.Text(), complete);

  // The body from its blocks goes out as the same body held as lines.
  if (const auto* source = dynamic_cast<const BlockSource*>(message.BodySource())) {
    LineList lines;
    lines.AdoptText(source->Text());
    message.SetBodySource(nullptr);
    message.SetBody(std::move(lines));
    StringSink again;
    MessageClient other(again, blockSize);
    other.SetBodyTransfer(transfer);
    other.SetRandomSource(random);
    try {
      other.WriteMessage(message, scope);
      other.Finish(kEndOfData);
    } catch (const MailError&) {
    }
    Check(again.Text() == sink.Text(), "blocks and lines of one body go out alike", again.Text());
  }
  return 0;
}
