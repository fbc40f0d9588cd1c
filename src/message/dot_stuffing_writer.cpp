#include "message/dot_stuffing_writer.h"

#include <algorithm>
#include <cstring>

#include "net/tcp_connection.h"

namespace quillo {
namespace {

// The first CR or LF in [begin, end), or end. Two memchr scans, the second
// only up to the first LF, keep a long line at memory speed.
const char* FindLineBreak(const char* begin, const char* end) {
  const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
  const char* limit = lf != nullptr ? lf : end;
  const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', limit - begin));
  return cr != nullptr ? cr : limit;
}

}  // namespace

DotStuffingWriter::DotStuffingWriter(TcpConnection& connection, std::size_t bufferSize)
    : connection_(connection), capacity_(std::max<std::size_t>(bufferSize, 1)) {
  buffer_.reserve(capacity_);
}

void DotStuffingWriter::Write(std::string_view bytes) {
  Filter(bytes);
  ReportWork();
}

void DotStuffingWriter::WriteLine(std::string_view line) {
  Filter(line);
  EndLine();
  ReportWork();
}

void DotStuffingWriter::WriteLines(const LineList& lines) {
  for (std::string_view line : lines) WriteLine(line);
}

void DotStuffingWriter::WriteLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) WriteLine(line);
}

void DotStuffingWriter::Finish(std::string_view trailer) {
  buffer_.append(trailer);
  connection_.WriteBytes(buffer_, false);
  buffer_.clear();
}

void DotStuffingWriter::Filter(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    if (skipLineFeed_) {
      skipLineFeed_ = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    if (atLineStart_) {
      atLineStart_ = false;
      if (*p == '.') Put(".", 1);
    }
    const char* lineBreak = FindLineBreak(p, end);
    Put(p, static_cast<std::size_t>(lineBreak - p));
    if (lineBreak == end) return;
    // Whether bare or part of CR LF, a break goes out as CR LF.
    Put("\r\n", 2);
    atLineStart_ = true;
    skipLineFeed_ = *lineBreak == '\r';
    p = lineBreak + 1;
  }
}

void DotStuffingWriter::EndLine() {
  // A CR just before already made its own CR LF; this one ends the line.
  skipLineFeed_ = false;
  Put("\r\n", 2);
  atLineStart_ = true;
}

void DotStuffingWriter::Put(const char* data, std::size_t size) {
  produced_ += size;
  while (size > 0) {
    const std::size_t taken = std::min(size, capacity_ - buffer_.size());
    buffer_.append(data, taken);
    data += taken;
    size -= taken;
    if (buffer_.size() == capacity_) {
      connection_.WriteBytes(buffer_, false);
      buffer_.clear();
    }
  }
}

void DotStuffingWriter::ReportWork() {
  if (produced_ == reported_) return;
  const auto done = static_cast<int64_t>(produced_ - reported_);
  reported_ = produced_;
  connection_.AddWork(WorkMode::wmWrite, done);
}

}  // namespace quillo
