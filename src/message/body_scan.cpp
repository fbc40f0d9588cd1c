#include "message/body_scan.h"

#include <algorithm>
#include <cstring>

namespace quillo {
namespace {

// An OR over every byte, which compilers turn into wide vector operations;
// it stops at the first 4 KiB that hold a byte above 127.
bool HasByteAbove127(const unsigned char* p, const unsigned char* end) {
  constexpr std::size_t kStride = 4096;
  while (p < end) {
    const std::size_t n = std::min(kStride, static_cast<std::size_t>(end - p));
    unsigned char any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= p[i];
    if (any & 0x80) return true;
    p += n;
  }
  return false;
}

const unsigned char* Find(const unsigned char* p, const unsigned char* end, unsigned char byte) {
  const void* found = std::memchr(p, byte, static_cast<std::size_t>(end - p));
  return found != nullptr ? static_cast<const unsigned char*>(found) : end;
}

}  // namespace

bool BodyScan::HeadMayMatch() const {
  for (const std::string& start : lineStarts_) {
    if (head_.size() < start.size() ? start.starts_with(head_) : head_.starts_with(start)) {
      return true;
    }
  }
  return false;
}

void BodyScan::NoteHead(const char* p, const char* end) {
  if (lineLength_ == 0) {
    inHead_ = *p == '-';
    head_.clear();
  }
  if (!inHead_) return;
  const std::size_t room = BodyScanResult::kBoundaryHeadOctets - head_.size();
  head_.append(p, std::min(room, static_cast<std::size_t>(end - p)));
  inHead_ = HeadMayMatch();
}

void BodyScan::KeepHead(std::set<std::string>& heads, bool& overflow) const {
  for (const std::string& start : lineStarts_) {
    if (!head_.starts_with(start)) continue;
    if (heads.size() < BodyScanResult::kMaxBoundaryLines) {
      heads.insert(head_);
    } else if (!heads.contains(head_)) {
      overflow = true;
    }
    return;
  }
}

void BodyScan::EndLine() {
  if (inHead_) {
    KeepHead(heads_, headsOverflow_);
    inHead_ = false;
  }
  longest_ = std::max(longest_, lineLength_);
  octets_ += lineLength_;
  ++lines_;
  lineLength_ = 0;
}

void BodyScan::Feed(std::string_view block) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  const auto* end = p + block.size();
  if (p == end) return;
  if (afterCr_) {
    afterCr_ = false;
    if (*p == '\n') ++p;
  }
  if (!eightBit_) eightBit_ = HasByteAbove127(p, end);
  // ASCII needs no check, and until the first byte above 127 all was ASCII.
  if (eightBit_) utf8_.Feed(std::string_view(reinterpret_cast<const char*>(p), end - p));
  // The bytes [from, to) of the current line. Most lines never reach
  // NoteHead: only one that begins with "-", while its head may still match.
  const auto notePart = [this](const unsigned char* from, const unsigned char* to) {
    if (from != to && lineLength_ < BodyScanResult::kBoundaryHeadOctets &&
        (lineLength_ == 0 ? *from == '-' : inHead_)) {
      NoteHead(reinterpret_cast<const char*>(from), reinterpret_cast<const char*>(to));
    }
    lineLength_ += static_cast<uint64_t>(to - from);
  };
  const unsigned char* cr = Find(p, end, '\r');
  if (cr == end) {
    // Only LF ends a line here: one search per line and little else. The
    // line that was open when the block came ends the usual way; the others
    // are counted in locals, which the searches need not keep in memory.
    const unsigned char* lf = Find(p, end, '\n');
    if (lf == end) {
      notePart(p, end);
      return;
    }
    notePart(p, lf);
    EndLine();
    p = lf + 1;
    uint64_t longest = longest_;
    uint64_t lines = 0;
    const unsigned char* const firstLine = p;
    while ((lf = Find(p, end, '\n')) != end) {
      if (*p == '-') {
        // Only its head is noted here; it is counted below with the others.
        NoteHead(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(lf));
        if (inHead_) KeepHead(heads_, headsOverflow_);
        inHead_ = false;
      }
      longest = std::max(longest, static_cast<uint64_t>(lf - p));
      ++lines;
      p = lf + 1;
    }
    longest_ = std::max(longest_, longest);
    lines_ += lines;
    // The octets of these lines: all the bytes but their LFs.
    octets_ += static_cast<uint64_t>(p - firstLine) - lines;
    notePart(p, end);
    return;
  }
  // The next LF and the next CR are each searched again only once passed.
  const unsigned char* lf = Find(p, end, '\n');
  while (p < end) {
    if (lf < p) lf = Find(p, end, '\n');
    if (cr < p) cr = Find(p, end, '\r');
    const unsigned char* lineEnd = std::min(lf, cr);
    notePart(p, lineEnd);
    if (lineEnd == end) break;
    EndLine();
    p = lineEnd + 1;
    if (*lineEnd == '\r') {
      if (p == end)
        afterCr_ = true;
      else if (*p == '\n')
        ++p;
    }
  }
}

BodyScanResult BodyScan::Result() const {
  BodyScanResult result;
  result.eightBit = eightBit_;
  result.utf8 = utf8_.Complete();
  result.longestLine = std::max(longest_, lineLength_);
  result.longLine = result.longestLine > BodyScanResult::kMaxLineOctets;
  result.lines = lines_ + (lineLength_ > 0 ? 1 : 0);
  result.wireSize = octets_ + lineLength_ + 2 * result.lines;
  std::set<std::string> heads = heads_;
  result.boundaryLinesOverflow = headsOverflow_;
  // The last line, without an end yet, counts as it is.
  if (inHead_ && lineLength_ > 0) KeepHead(heads, result.boundaryLinesOverflow);
  result.boundaryLines.assign(heads.begin(), heads.end());
  return result;
}

BodyScanResult ScanBody(std::string_view text) {
  BodyScan scan;
  scan.Feed(text);
  return scan.Result();
}

}  // namespace quillo
