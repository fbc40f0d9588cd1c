#include "message/dot_stuffing_writer.h"

#include <algorithm>
#include <cstring>

namespace quillo {
namespace {

// The first CR or LF in [begin, end), or end; text known to hold no CR
// needs only one scan.
const char* FindLineBreak(const char* begin, const char* end, bool mayHoldCr) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (mayHoldCr) return begin + FindLineEnd(std::string_view(begin, size));
  const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', size));
  return lf != nullptr ? lf : end;
}

}  // namespace

DotStuffingWriter::DotStuffingWriter(ByteSink& sink, std::size_t bufferSize, DotStuffing stuffing)
    : sink_(sink),
      capacity_(std::max<std::size_t>(bufferSize, 1)),
      stuffing_(stuffing == DotStuffing::kOn) {
  // Left unfilled: clearing it would cost a short message more than its text.
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  bufferSize_ = capacity_;
}

void DotStuffingWriter::Put(const char* data, std::size_t size) {
  produced_ += size;
  if (size <= capacity_ - used_) {
    // The common case: a line that fits. A buffer filled to the brim waits
    // for the next output.
    if (size != 0) std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return;
  }
  PutSpilling(data, size);
}

void DotStuffingWriter::PutSpilling(const char* data, std::size_t size) {
  while (size > 0) {
    if (used_ >= capacity_) {
      sink_.Write(std::string_view(buffer_.get(), capacity_));
      used_ = 0;
    }
    const std::size_t taken = std::min(size, capacity_ - used_);
    std::memcpy(buffer_.get() + used_, data, taken);
    used_ += taken;
    data += taken;
    size -= taken;
  }
}

void DotStuffingWriter::Write(std::string_view bytes) {
  Filter(bytes);
}

void DotStuffingWriter::WriteLine(std::string_view line) {
  Filter(line);
  EndLine();
}

void DotStuffingWriter::WriteLines(const LineList& lines) {
  for (std::string_view line : lines) WriteLine(line);
}

void DotStuffingWriter::WriteLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) WriteLine(line);
}

void DotStuffingWriter::WriteLineBlock(std::string_view block) {
  Filter(block);
  skipLineFeed_ = false;
}

void DotStuffingWriter::Finish(std::string_view trailer) {
  if (used_ + trailer.size() > bufferSize_) {
    auto larger = std::make_unique_for_overwrite<char[]>(used_ + trailer.size());
    std::memcpy(larger.get(), buffer_.get(), used_);
    buffer_ = std::move(larger);
    bufferSize_ = used_ + trailer.size();
  }
  std::copy(trailer.begin(), trailer.end(), buffer_.get() + used_);
  const std::size_t size = used_ + trailer.size();
  used_ = 0;
  if (size == 0) return;
  sink_.Write(std::string_view(buffer_.get(), size));
}

void DotStuffingWriter::Filter(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  if (p == end) return;
  if (skipLineFeed_) {
    skipLineFeed_ = false;
    if (*p == '\n' && ++p == end) return;
  }
  // One scan of a whole block spares one scan per line of LF-ended text.
  const bool mayHoldCr = std::memchr(p, '\r', static_cast<std::size_t>(end - p)) != nullptr;
  if (!mayHoldCr) {
    FilterLfText(p, end);
    return;
  }
  for (;;) {
    if (atLineStart_) {
      atLineStart_ = false;
      if (*p == '.' && stuffing_) Put(".", 1);
    }
    const char* lineBreak = FindLineBreak(p, end, mayHoldCr);
    Put(p, static_cast<std::size_t>(lineBreak - p));
    if (lineBreak == end) return;
    // Whether bare or part of CR LF, a break goes out as CR LF.
    Put("\r\n", 2);
    atLineStart_ = true;
    p = lineBreak + 1;
    if (*lineBreak == '\r') {
      if (p == end) {
        skipLineFeed_ = true;
        return;
      }
      if (*p == '\n') ++p;
    }
    if (p == end) return;
  }
}

void DotStuffingWriter::FilterLfText(const char* p, const char* const end) {
  // A line that fits in the buffer is copied straight into it; the state
  // stays in locals meanwhile, so that the searches need not keep it in memory.
  char* const buffer = buffer_.get();
  std::size_t used = used_;
  uint64_t copied = 0;
  bool atLineStart = atLineStart_;
  for (;;) {
    const auto* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const bool ended = lf != nullptr;
    if (!ended) lf = end;
    const auto length = static_cast<std::size_t>(lf - p);
    const bool dot = atLineStart && stuffing_ && *p == '.';
    const std::size_t out = (dot ? 1 : 0) + length + (ended ? 2 : 0);
    if (out <= capacity_ - used) {
      char* o = buffer + used;
      if (dot) *o++ = '.';
      std::memcpy(o, p, length);
      if (ended) {
        o[length] = '\r';
        o[length + 1] = '\n';
      }
      used += out;
      copied += out;
    } else {
      used_ = used;
      if (dot) Put(".", 1);
      Put(p, length);
      if (ended) Put("\r\n", 2);
      used = used_;
    }
    atLineStart = ended;
    if (!ended) break;
    p = lf + 1;
    if (p == end) break;
  }
  used_ = used;
  produced_ += copied;
  atLineStart_ = atLineStart;
}

void DotStuffingWriter::EndLine() {
  // A CR just before already made its own CR LF; this one ends the line.
  skipLineFeed_ = false;
  Put("\r\n", 2);
  atLineStart_ = true;
}

}  // namespace quillo
