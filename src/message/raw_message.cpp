/*
 * Reads a message line by line through a block buffer, refuses bad lines, keeps each header field
 * with both its lines as read and its unfolded value, and only counts and scans the body lines.
 * LineReader hands out views into its buffer that stay valid only until its next call, so
 * ReadRawMessage copies what it keeps before reading on. Positions come from the reader's running
 * offset, so bodyStart and end are positions in the stream itself. MissingHeaderLines works on the
 * finished result.
 */
#include "message/raw_message.h"

#include <algorithm>
#include <cstring>

#include "message/email_address.h"
#include "message/header_encoding.h"
#include "message/message_id.h"
#include "util/errors.h"
#include "util/internet_date.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::size_t kBlockSize = 65536;

// One line of the stream: its bytes without the line end.
struct Line {
  std::string_view content;
  std::size_t endLength = 0;  // 0 (the last line, unended), 1 (CR or LF) or 2 (CR LF)
  uint64_t start = 0;         // its stream position
};

// Lines of a stream, read in blocks. A line longer than kMaxRawLineLength
// comes back cut after one more byte, which is all its check needs.
class LineReader {
 public:
  // A stream that reports a negative position counts from 0.
  explicit LineReader(Stream& stream)
      : stream_(stream),
        buffer_(kBlockSize, '\0'),
        offset_(static_cast<uint64_t>(std::max<int64_t>(stream.Position(), 0))) {}

  // Returns false only once the stream has ended and no bytes remain; searched keeps where the
  // last search stopped, so bytes already scanned are not scanned again after Fill moves them to
  // the buffer's front.
  bool Next(Line& line) {
    std::size_t searched = 0;
    for (;;) {
      const std::string_view kept(buffer_.data() + begin_, end_ - begin_);
      const std::size_t at = kept.find_first_of("\r\n", searched);
      if (at != std::string_view::npos) {
        // A CR with nothing read behind it may still pair with an LF.
        if (kept[at] == '\r' && at + 1 == kept.size() && !ended_) {
          // Searching again from the CR lets the next pass take "\r\n" as one end of length 2
          // rather than a lone CR ending the line.
          searched = at;
          Fill();
          continue;
        }
        // A lone CR and a lone LF each end a line with length 1, so "a\rb\n" is two lines.
        const std::size_t endLength =
            kept[at] == '\r' && at + 1 < kept.size() && kept[at + 1] == '\n' ? 2 : 1;
        return HandOut(line, at, endLength);
      }
      // With more than kMaxRawLineLength bytes buffered and no line end, the bytes go out unended
      // so that CheckLine refuses them without reading on to the end.
      if (kept.size() > kMaxRawLineLength) return HandOut(line, kept.size(), 0);
      // At the stream's end an unended remainder is the last line, with endLength 0.
      if (ended_) {
        if (kept.empty()) return false;
        return HandOut(line, kept.size(), 0);
      }
      searched = kept.size();
      Fill();
    }
  }

 private:
  // begin_ skips the line and its end, so the next search starts at the following line; start is
  // offset_, the stream position of buffer_[0], plus begin_.
  bool HandOut(Line& line, std::size_t length, std::size_t endLength) {
    line.content = std::string_view(buffer_.data() + begin_, length);
    line.endLength = endLength;
    line.start = offset_ + begin_;
    begin_ += length + endLength;
    return true;
  }

  // Moves the unread bytes to the buffer's front first and adds the dropped count to offset_, so
  // views handed out earlier no longer show their line; a read of 0 bytes marks the end.
  void Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      offset_ += begin_;
      end_ -= begin_;
      begin_ = 0;
    }
    const std::size_t got = stream_.Read(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) ended_ = true;
    end_ += got;
  }

  Stream& stream_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  uint64_t offset_;
  bool ended_ = false;
};

bool HoldsEightBit(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 127; });
}

// Never returns, so callers go on as if the line passed.
[[noreturn]] void Refuse(RawFault fault, std::size_t line) {
  throw RawMessageError(fault, line);
}

// Refuses what no line of the message may hold.
void CheckLine(const Line& line, std::size_t number) {
  // Length is checked first, so a long line that also holds a NUL reports kLineTooLong.
  if (line.content.size() > kMaxRawLineLength) Refuse(RawFault::kLineTooLong, number);
  if (line.content.find('\0') != std::string_view::npos) Refuse(RawFault::kNulByte, number);
}

// Bytes 33 to 126 except ':'; a byte above 127 fails c > ' ' where char is signed and c < 127
// where it is unsigned.
bool IsFieldName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return c > ' ' && c < 127 && c != ':'; });
}

}  // namespace

bool RawMessage::Has(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [name](const RawHeaderField& field) {
    return EqualsNoCase(field.name, name);
  });
}

// The pointers point into headers and stay valid while that vector is unchanged.
std::vector<const RawHeaderField*> RawMessage::Fields(std::string_view name) const {
  std::vector<const RawHeaderField*> found;
  for (const RawHeaderField& field : headers) {
    if (EqualsNoCase(field.name, name)) found.push_back(&field);
  }
  return found;
}

RawMessage ReadRawMessage(Stream& stream, DotLine dotLine) {
  RawMessage message;
  LineReader reader(stream);
  Line line;
  std::size_t number = 0;
  bool inHeaders = true;
  while (reader.Next(line)) {
    ++number;
    CheckLine(line, number);
    // The stream position past this line's end; it becomes end, and bodyStart for the blank line.
    const uint64_t after = line.start + line.content.size() + line.endLength;
    // An unended "." at the stream's end is data. The dot line is left out of end; a dot among the
    // headers ends them without a blank line and is refused below.
    if (dotLine == DotLine::kEndsMessage && line.content == "." && line.endLength > 0) {
      if (inHeaders) break;
      return message;
    }
    message.end = after;
    if (!inHeaders) {
      ++message.bodyLines;
      message.eightBitBody = message.eightBitBody || HoldsEightBit(line.content);
      // Only the last body line's ending survives the loop.
      message.endsWithLineEnd = line.endLength > 0;
      continue;
    }
    if (line.content.empty()) {
      if (line.endLength == 0) break;
      inHeaders = false;
      message.bodyStart = after;
      continue;
    }
    // Continuation lines count too.
    message.eightBitHeaders = message.eightBitHeaders || HoldsEightBit(line.content);
    // The view reaches past content into the line end's bytes, still in the reader's buffer.
    const std::string_view lineText(line.content.data(), line.content.size() + line.endLength);
    if (line.content.front() == ' ' || line.content.front() == '\t') {
      // A continuation before any field has nothing to join.
      if (message.headers.empty()) Refuse(RawFault::kBadHeaderLine, number);
      RawHeaderField& field = message.headers.back();
      field.text += lineText;
      // The continuation joins with its leading blanks and without the line end: "a" then " b"
      // gives "a b".
      field.value += line.content;
      continue;
    }
    const std::size_t colon = line.content.find(':');
    if (colon == std::string_view::npos || !IsFieldName(line.content.substr(0, colon))) {
      Refuse(RawFault::kBadHeaderLine, number);
    }
    std::string_view value = line.content.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    message.headers.push_back({std::string(line.content.substr(0, colon)), std::string(value),
                               std::string(lineText), number});
  }
  if (inHeaders) Refuse(RawFault::kNoBlankLine, number + 1);
  return message;
}

// Lines come in the order Date, Message-ID, From; a message holding all three gets none.
std::vector<std::string> MissingHeaderLines(const RawMessage& message, std::string_view sender,
                                            std::string_view from, std::string_view displayName) {
  std::vector<std::string> lines;
  if (!message.Has("Date")) lines.push_back("Date: " + FormatInternetDate(DateTime::Now()));
  if (!message.Has("Message-ID")) {
    lines.push_back("Message-ID: " + MakeMessageId(ChooseMessageIdDomain(sender)));
  }
  if (!from.empty() && !message.Has("From")) {
    const EmailAddressItem item(displayName, from);
    lines.push_back("From: " + EncodeMailbox(item, 'B', HeaderTransfer::bit7, "UTF-8"));
  }
  return lines;
}

}  // namespace quillo
