// One pass over a message body as it arrives in blocks, telling what the body
// needs before it is sent: an 8-bit or encoded transfer, its size, and the
// lines a multipart boundary must not begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.h"

namespace quillo {

// What a BodyScan found. Line ends are CR LF, a lone CR or a lone LF (LF CR
// is two), as the body reader cuts lines; a last line without an end counts
// as a line, since it is sent with one.
struct BodyScanResult {
  // Octets a line may hold between its line ends on the wire.
  static constexpr uint64_t kMaxLineOctets = 998;

  bool eightBit = false;     // a byte above 127
  bool longLine = false;     // a line of more than kMaxLineOctets octets
  uint64_t longestLine = 0;  // octets of the longest line, without its line end
  uint64_t lines = 0;
  // The body's octets with every line ended by CR LF, before dot-stuffing: the
  // body's part of the SIZE= value.
  uint64_t wireSize = 0;
  bool utf8 = true;  // well-formed UTF-8 (ASCII included)

  // Octets kept of a line that begins like a boundary line: more than any
  // boundary line of ours holds.
  static constexpr std::size_t kBoundaryHeadOctets = 64;
  // Distinct such lines kept; past them the list is incomplete.
  static constexpr std::size_t kMaxBoundaryLines = 64;
  // The lines that begin with one of the scan's line starts, each cut at
  // kBoundaryHeadOctets, sorted, without repeats.
  std::vector<std::string> boundaryLines = {};
  // More distinct such lines came than kMaxBoundaryLines.
  bool boundaryLinesOverflow = false;

  bool operator==(const BodyScanResult&) const = default;
};

// How every boundary line of ours begins; "=_" never occurs in
// quoted-printable text.
inline constexpr std::string_view kBoundaryLineStart = "--=_";

// Fed the body's blocks in order; the blocks may cut the text anywhere, even
// between the CR and the LF of one line end. Memory stays bounded.
class BodyScan {
 public:
  // Keeps the lines that begin with kBoundaryLineStart.
  BodyScan() : BodyScan(std::vector<std::string>{std::string(kBoundaryLineStart)}) {}
  // Keeps the lines that begin with one of lineStarts, each of which begins
  // with "-".
  explicit BodyScan(std::vector<std::string> lineStarts) : lineStarts_(std::move(lineStarts)) {}

  void Feed(std::string_view block);
  // What the blocks fed so far hold.
  BodyScanResult Result() const;
  // Starts over for another body, keeping the same line starts.
  void Reset() { *this = BodyScan(std::move(lineStarts_)); }

 private:
  void EndLine();
  // Notes the bytes [p, end) of the line, which holds lineLength_ bytes before them.
  void NoteHead(const char* p, const char* end);
  // Whether head may still become, or already is, a line worth keeping.
  bool HeadMayMatch() const;
  void KeepHead(std::set<std::string>& heads, bool& overflow) const;

  bool eightBit_ = false;
  Utf8Validator utf8_;
  bool afterCr_ = false;  // the last byte was a CR, so an LF next belongs to it
  uint64_t lineLength_ = 0;
  uint64_t longest_ = 0;
  uint64_t lines_ = 0;
  uint64_t octets_ = 0;  // the octets of the ended lines, without their ends
  std::vector<std::string> lineStarts_;
  std::string head_;     // the front of the current line, while it may match
  bool inHead_ = false;  // the current line may still be one to keep
  std::set<std::string> heads_;
  bool headsOverflow_ = false;
};

// Scans a whole text at once.
BodyScanResult ScanBody(std::string_view text);

}  // namespace quillo
